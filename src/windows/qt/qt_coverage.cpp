/*
 * Renders shapes and text into 8-bit coverage masks that hold no colour. Both entry points paint
 * in black on a zeroed alpha-only canvas, so what remains is the painted alpha, which Export
 * copies into the caller's mask. Shapes are painted without anti-aliasing, while text keeps its
 * grey edges. Each painter lives in an inner block, so it has finished before the image is read.
 */
#include "windows/qt/qt_coverage.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QTextOption>

namespace pelk {

namespace {

// Text-drawing flags of the scripts' layout keywords.
constexpr uint32_t kCenter = 1, kRight = 2, kVCenter = 4, kBottom = 8, kWordBreak = 16, kSingleLine = 32,
                   kExpandTabs = 64, kPathEllipsis = 0x4000, kEndEllipsis = 0x8000, kWordEllipsis = 0x40000;

QImage Canvas(int width, int height) {
    // At least one pixel each way, because a QImage without area is null and cannot be painted on.
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_Alpha8);
    image.fill(0);
    return image;
}

void Export(const QImage& image, int width, int height, CoverageMask& out) {
    out.width = width;
    out.height = height;
    // The values are packed without gaps, while QImage pads its scan lines to 32 bits; that is why
    // the rows are copied one at a time.
    out.values.assign(size_t(std::max(width, 0)) * size_t(std::max(height, 0)), 0);
    for (int y = 0; y < height; ++y)
        std::copy(image.constScanLine(y), image.constScanLine(y) + width,
                  &out.values[size_t(y) * size_t(width)]);
}

QPen Pen(int width) {
    QPen pen(Qt::black);
    // A one-pixel pen is the cosmetic line of the OS rule; wider ones are round.
    pen.setWidth(std::max(width, 1));
    pen.setCapStyle(width > 1 ? Qt::RoundCap : Qt::FlatCap);
    pen.setJoinStyle(width > 1 ? Qt::RoundJoin : Qt::MiterJoin);
    return pen;
}

}  // namespace

void QtCoverShape(const ShapeSpec& shape, bool pen, int width, int height, CoverageMask& out) {
    QImage image = Canvas(width, height);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Source mode writes the pen's or brush's alpha as it is instead of blending it with what
        // is there.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (pen) {
            painter.setPen(Pen(shape.penWidth));
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::black);
        }
        const auto& pts = shape.points;
        switch (shape.kind) {
            case ShapeSpec::Kind::Line: {
                if (pts.size() < 2) break;
                const QPoint a(pts[0].first, pts[0].second), b(pts[1].first, pts[1].second);
                // With its end point left out, a line from a point to itself has no pixels.
                if (a == b) break;
                if (shape.penWidth > 1) {
                    painter.drawLine(a, b);
                    break;
                }
                // The end point is left out: draw to it, then take its pixel back.
                painter.drawLine(a, b);
                // Clear mode zeroes whatever the brush covers. A thin line from (2, 3) to (5, 3)
                // thus keeps columns 2 to 4 and loses column 5.
                painter.setCompositionMode(QPainter::CompositionMode_Clear);
                painter.setPen(Qt::NoPen);
                painter.setBrush(Qt::black);
                painter.drawRect(QRect(b, QSize(1, 1)));
                break;
            }
            case ShapeSpec::Kind::Ellipse: {
                if (pts.size() < 2) break;
                // The outline lies inside the rectangle, whose right and bottom are exclusive.
                const QRect r(QPoint(pts[0].first, pts[0].second),
                              QPoint(pts[1].first - 1, pts[1].second - 1));
                // An empty rectangle, or one with its corners swapped, draws nothing.
                if (r.width() < 1 || r.height() < 1) break;
                // Qt's one-pixel outline of a rectangle w wide spans w + 1 columns, so the outline
                // gets a rectangle one smaller than the fill: 9 for a box 10 wide.
                painter.drawEllipse(pen ? r.adjusted(0, 0, -1, -1) : r);
                break;
            }
            case ShapeSpec::Kind::Polygon: {
                QPolygon polygon;
                for (const auto& [x, y] : pts) polygon << QPoint(x, y);
                // Odd-even filling leaves areas enclosed twice empty, as in the middle of a
                // five-pointed star drawn in one stroke.
                painter.drawPolygon(polygon, Qt::OddEvenFill);
                break;
            }
        }
    }
    Export(image, width, height, out);
}

void QtCoverText(const std::string& text, const FontSpec* spec, uint32_t format, int width, int height,
                 CoverageMask& out) {
    QImage image = Canvas(width, height);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        QFont font;
        // Without a spec the text uses the application's default font.
        if (spec) {
            font = QFont(QString::fromUtf8(spec->face));
            // A negative height counts by its size, so -16 and 16 both give 16 pixels; 0 is raised
            // to 1, as Qt takes only positive sizes.
            font.setPixelSize(std::max(1, spec->height < 0 ? -spec->height : spec->height));
            font.setWeight(QFont::Weight(std::clamp(spec->weight, 100, 900)));
            font.setItalic(spec->italic);
            font.setUnderline(spec->underline);
        }
        // Grey anti-aliasing only; sub-pixel colour fringes would turn into coloured pixels.
        font.setStyleStrategy(QFont::PreferAntialias);
        font.setHintingPreference(QFont::PreferNoHinting);
        painter.setFont(font);
        painter.setPen(Qt::black);
        QRectF area(0, 0, width, height);
        if (spec && spec->escapement != 0) {
            // The text turns about the middle of the canvas. Escapement counts tenths of a degree
            // anticlockwise and Qt turns clockwise, hence the minus: 900 becomes -90 degrees.
            painter.translate(width / 2.0, height / 2.0);
            painter.rotate(-spec->escapement / 10.0);
            painter.translate(-width / 2.0, -height / 2.0);
        }
        int align = (format & kRight)    ? Qt::AlignRight
                    : (format & kCenter) ? Qt::AlignHCenter
                                         : Qt::AlignLeft;
        const bool single = format & kSingleLine;
        // Bottom and middle alignment count only for single-line text; other text starts at the
        // top. Format 37 (32 + 4 + 1) is centred both ways.
        if (single && (format & kBottom))
            align |= Qt::AlignBottom;
        else if (single && (format & kVCenter))
            align |= Qt::AlignVCenter;
        else
            align |= Qt::AlignTop;
        QString body = QString::fromUtf8(text);
        if (!(format & kExpandTabs)) body.replace('\t', ' ');
        if (single) body.replace('\n', ' ');
        const QFontMetrics metrics(font);
        if (format & (kEndEllipsis | kPathEllipsis | kWordEllipsis)) {
            const Qt::TextElideMode mode = (format & kPathEllipsis) ? Qt::ElideMiddle : Qt::ElideRight;
            // Each line is shortened on its own, since the elision works on one line and a width.
            QStringList lines = body.split('\n');
            for (QString& line : lines) line = metrics.elidedText(line, mode, width);
            body = lines.join('\n');
        }
        int flags = align;
        // Single-line wins over word break when both are set.
        if ((format & kWordBreak) && !single) flags |= Qt::TextWordWrap;
        if (format & kExpandTabs) flags |= Qt::TextExpandTabs;
        painter.drawText(area, flags, body);
    }
    Export(image, width, height, out);
}

}  // namespace pelk
