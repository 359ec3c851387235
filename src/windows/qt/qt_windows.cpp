/*
 * Puts the engine's script windows on the screen with Qt and turns what the user does to them into
 * calls back to the engine. Requests come in through a C table, whose entries convert the
 * arguments and hand them to a single backend, made on demand once the application object exists;
 * it looks windows up by number. Events go the other way: a window's handler calls the sink, which
 * forwards to the engine's functions. The engine supplies finished pixels, so a window keeps just
 * its last image. This part must end before the application object does.
 */
#include "windows/qt/qt_windows.h"

#include <QBackingStore>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDropEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPlatformSurfaceEvent>
#include <QRegion>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <type_traits>

#include "windows/qt/qt_coverage.h"
#include "windows/qt/qt_keys.h"
#include "windows/qt/qt_toolkit.h"
#include "windows/qt/qt_x11.h"

namespace pelk {

namespace {

QRect ToQRect(const PixelRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}
// Adds the width and height instead of using right() and bottom(), which in Qt name the last pixel
// inside. A 1920 by 1080 screen at 0,0 must give right 1920 and bottom 1080, where right() would
// give 1919.
PixelRect FromQRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Caps Lock as the key's text shows it: a letter whose case disagrees with Shift.
bool CapsLock(const QKeyEvent& e, bool shift) {
    // "A" without Shift or "a" with Shift means Caps Lock is on; "A" with Shift means it is off.
    // Digits, control characters and keys without text show nothing, so they count as off.
    const QString text = e.text();
    if (text.size() != 1 || !text[0].isLetter()) return false;
    return text[0].isUpper() != shift;
}

// "PelkGizmo_" and the milliseconds since the system started, in upper-case hexadecimal: the class
// that tells other programs a window is one of the engine's script windows (two made in the same
// millisecond share it).
std::string ScriptWindowClass() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    char text[32];
    // 65535 milliseconds give "PelkGizmo_FFFF". The cast keeps the low bits of a long uptime, so
    // the number starts again from zero after its highest value.
    std::snprintf(text, sizeof text, "PelkGizmo_%X", static_cast<unsigned>(ms.count()));
    return text;
}

// True on Qt's platform without a display, where masks, mouse grabs and message boxes are left
// out.
bool Offscreen() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

class QtWindowBackend;

// One script window: a frameless raster surface that shows the image last given to Paint and
// reports its events under its own id. The backend owns it and must outlive it, since the window
// reaches the sink through the backend each time an event arrives.
class PelkWindow final : public QWindow {
  public:
    PelkWindow(QtWindowBackend& backend, NativeId id) : backend_(backend), id_(id), store_(this) {
        // The surface type and the alpha channel are set here because they count when the native
        // window is made, which happens later. Without the alpha bits, transparent pixels of the
        // image could not show what lies behind the window.
        setSurfaceType(QSurface::RasterSurface);
        QSurfaceFormat format;
        format.setAlphaBufferSize(8);
        setFormat(format);
    }

    // Copies the image into the backing store, then shows it if the window is exposed. An image
    // that comes while the window is hidden is kept, and the Expose event shows it later through
    // Reflush.
    void Paint(const PelkPixels& image) {
        const QSize size(image.width, image.height);
        const QRect whole(QPoint(0, 0), size);
        store_.resize(size);
        store_.beginPaint(whole);
        {
            QPainter painter(store_.paintDevice());
            // Source mode replaces the old pixels, alpha included. The default mode would blend
            // the new image over the last one, and transparent places would keep what was there.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            // A view of the caller's pixels without a copy: the rows must lie close together, four
            // bytes a pixel, and the memory must last until drawImage returns.
            const QImage view(reinterpret_cast<const uchar*>(image.pixels), image.width, image.height,
                              image.width * 4, QImage::Format_ARGB32_Premultiplied);
            // The painter's block ends after this, as the painter must be finished before
            // endPaint.
            painter.drawImage(0, 0, view);
        }
        store_.endPaint();
        painted_ = true;
        Reflush();
    }

    // Shows the last image again: after an exposure, and after a new shape, since drawing outside the
    // old shape was cut away.
    void Reflush() {
        // Before the first Paint the store holds no image, and a window that is not exposed cannot
        // be drawn to.
        if (isExposed() && painted_) store_.flush(QRect(QPoint(0, 0), size()));
    }

    // Maps the window with its task-bar state, which X11 takes as a property of the unmapped window.
    void ShowWithState() {
        if (X11Platform()) X11SetSkipTaskbar(*this, !taskbar);
        show();
    }

    // While false, event() swallows key, mouse and wheel input without telling the engine. Close
    // requests and focus changes are still reported.
    bool enabled = true;
    bool acceptDrops = false;
    // Kept for ShowWithState, which must set the task-bar state again each time the window is
    // mapped.
    bool taskbar = false;

  protected:
    bool event(QEvent* e) override;

  private:
    QtWindowBackend& backend_;
    NativeId id_;
    QBackingStore store_;
    bool painted_ = false;
    const std::string class_ = ScriptWindowClass();
};

// Owns the script windows and their timers and does the work behind the C table. Callers name
// windows by id and not by pointer, so a request or a late signal for a destroyed window finds
// nothing and has no effect.
class QtWindowBackend final {
  public:
    QtWindowBackend() {
        // A new or removed screen also changes which screens need watching, so the watches are
        // renewed before the engine is told.
        auto changed = [this] {
            WatchScreens();
            if (sink_) sink_->ScreensChanged();
        };
        QObject::connect(qApp, &QGuiApplication::screenAdded, &context_, changed);
        QObject::connect(qApp, &QGuiApplication::screenRemoved, &context_, changed);
        QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, &context_, changed);
        WatchScreens();
    }
    // Whatever the script left open goes with the backend, before the application object.
    ~QtWindowBackend() {
        // With the sink gone, nothing raised by the deletions reaches the engine. Timers and
        // windows are deleted at once, as deleteLater would need an event loop that may no longer
        // run.
        sink_ = nullptr;
        for (auto& [key, timer] : timers_) delete timer;
        for (auto& [id, window] : windows_) delete window;
    }

    WindowSink* sink() { return sink_; }

    void SetSink(WindowSink* sink) { sink_ = sink; }

    // Makes the window hidden; Show maps it. Ids count up from 1 and are not reused, so 0, which
    // the table gives when there is no backend, is no window's id.
    NativeId Create(const NativeWindowSpec& spec) {
        const NativeId id = nextId_++;
        auto* window = new PelkWindow(*this, id);
        window->setTitle(QString::fromUtf8(spec.title));
        if (spec.icon && !spec.icon->Empty())
            window->setIcon(QIcon(QPixmap::fromImage(
                ToQtImage(spec.icon->width, spec.icon->height, spec.icon->pixels.data()))));
        window->taskbar = spec.taskbar;
        // Flags and geometry are set before the window is first shown, so it appears in its place
        // and needs no second mapping.
        window->setFlags(Flags(spec.taskbar, spec.topmost));
        window->setGeometry(spec.x, spec.y, spec.width, spec.height);
        windows_[id] = window;
        return id;
    }

    // Takes the window and its timers out of the maps first and deletes the objects later. The
    // engine may call this from inside one of the window's own events or timer signals, where
    // deleting at once would destroy an object still in use.
    void Destroy(NativeId id) {
        auto found = windows_.find(id);
        if (found == windows_.end()) return;
        PelkWindow* window = found->second;
        windows_.erase(found);
        for (auto t = timers_.begin(); t != timers_.end();) {
            // Timers are keyed by window and number: for window 2, the entries (2, 1) and (2, 5)
            // go while (3, 1) stays.
            if (t->first.first != id) {
                ++t;
                continue;
            }
            t->second->deleteLater();
            t = timers_.erase(t);
        }
        window->hide();
        window->deleteLater();
    }

    void Show(NativeId id) {
        if (PelkWindow* w = Find(id)) w->ShowWithState();
    }

    // Position, size and pixels arrive together, with x and y on the screen. The geometry is set
    // before the image is painted, and only when it differs, so a plain repaint does not ask the
    // window system to move anything.
    void Flush(NativeId id, int x, int y, const PelkPixels& image) {
        PelkWindow* w = Find(id);
        if (!w) return;
        const QRect wanted(x, y, image.width, image.height);
        if (w->geometry() != wanted) w->setGeometry(wanted);
        w->Paint(image);
    }

    // The rectangles are the parts of the window that take the pointer; clicks elsewhere go
    // through to what lies below.
    void SetInputMask(NativeId id, const std::vector<PixelRect>& mask) {
        PelkWindow* w = Find(id);
        // Off screen there is no pointer to let through, and the platform refuses masks.
        if (!w || Offscreen()) return;
        QRegion region;
        if (mask.empty()) {
            // An empty region would mean no mask at all; a pixel outside takes every click away instead.
            region = QRegion(-1, -1, 1, 1);
        } else {
            std::vector<QRect> rects;
            rects.reserve(mask.size());
            for (const PixelRect& r : mask) rects.push_back(ToQRect(r));
            // setRects takes the list as it is, so the engine's rectangles must not overlap and
            // must be sorted by top edge, then by left edge.
            region.setRects(rects.data(), int(rects.size()));
        }
        w->setMask(region);
        w->Reflush();
    }

    void SetTitle(NativeId id, const std::string& title) {
        if (PelkWindow* w = Find(id)) w->setTitle(QString::fromUtf8(title));
    }

    void SetTopmost(NativeId id, bool topmost) {
        if (PelkWindow* w = Find(id)) Reflag(*w, Qt::WindowStaysOnTopHint, topmost);
    }

    void SetTaskbar(NativeId id, bool taskbar) {
        PelkWindow* w = Find(id);
        if (!w) return;
        // Remembered as well as applied: when SetTopmost later maps the window anew, ShowWithState
        // reads it to set the state again.
        w->taskbar = taskbar;
        if (X11Platform())
            X11SetSkipTaskbar(*w, !taskbar);
        else
            Reflag(*w, Qt::Tool, !taskbar);
    }

    void SetEnabled(NativeId id, bool enabled) {
        if (PelkWindow* w = Find(id)) w->enabled = enabled;
    }

    void SetAcceptDrops(NativeId id, bool accept) {
        if (PelkWindow* w = Find(id)) w->acceptDrops = accept;
    }

    void Activate(NativeId id) {
        if (PelkWindow* w = Find(id)) {
            w->raise();
            w->requestActivate();
        }
    }

    // Opens the menu at the pointer and returns at once; the choice arrives later through
    // MenuChosen. The connection keeps the id and looks it up again, since the window may be
    // destroyed while its menu is open.
    void PopupMenu(NativeId id, const std::vector<MenuEntry>& entries) {
        if (!Find(id)) return;
        auto* menu = new QMenu();
        FillQtMenu(*menu, entries);
        QObject::connect(menu, &QMenu::triggered, menu, [this, id](QAction* action) {
            if (sink_ && Find(id)) sink_->MenuChosen(id, action->data().toInt());
        });
        // The menu deletes itself when it closes. It must be deleteLater, because the menu is
        // still at work when aboutToHide is sent and the choice may be reported after it.
        QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->popup(QCursor::pos());
    }

    // Opens the menu at a point on the screen and waits, giving the chosen item's id as the result
    // and not through MenuChosen. Other events run meanwhile, so the engine can be called back
    // before this returns.
    std::optional<int> TrackMenu(NativeId id, int x, int y, const std::vector<MenuEntry>& entries,
                                 int cancelFd) {
        if (!Find(id)) return std::nullopt;
        QMenu menu;
        FillQtMenu(menu, entries);
        std::optional<QSocketNotifier> cancel;
        // A negative descriptor means that nothing can cancel the menu. Otherwise the menu closes,
        // with no choice, as soon as the descriptor has something to read; the data itself is left
        // for the caller.
        if (cancelFd >= 0) {
            cancel.emplace(cancelFd, QSocketNotifier::Read);
            QObject::connect(&*cancel, &QSocketNotifier::activated, &menu, &QMenu::close);
        }
        // exec blocks in its own event loop; Escape or a click elsewhere gives no action.
        QAction* chosen = menu.exec(QPoint(x, y));
        if (!chosen) return std::nullopt;
        return chosen->data().toInt();
    }

    void SetCursor(NativeId id, CursorShape shape, bool visible) {
        PelkWindow* w = Find(id);
        if (!w) return;
        if (!visible) {
            w->setCursor(Qt::BlankCursor);
            return;
        }
        // Indexed by the number of the CursorShape, so the order must match that enum: 0 is the
        // arrow, 3 the pointing hand, 13 the wait cursor. A shape must lie between 0 and 13.
        static constexpr Qt::CursorShape kShapes[] = {
            Qt::ArrowCursor,     Qt::BusyCursor,    Qt::CrossCursor,     Qt::PointingHandCursor,
            Qt::WhatsThisCursor, Qt::IBeamCursor,   Qt::ForbiddenCursor, Qt::SizeAllCursor,
            Qt::SizeBDiagCursor, Qt::SizeVerCursor, Qt::SizeFDiagCursor, Qt::SizeHorCursor,
            Qt::UpArrowCursor,   Qt::WaitCursor,
        };
        w->setCursor(kShapes[size_t(shape)]);
    }

    void StartTimer(NativeId id, int timer, int periodMs) {
        // A new key gives a null pointer in the map, and the reference lets the timer made below
        // be stored in place. A timer that exists is started again with the new period and not
        // connected a second time, which would report each tick twice.
        QTimer*& t = timers_[{id, timer}];
        if (!t) {
            t = new QTimer();
            QObject::connect(t, &QTimer::timeout, t, [this, id, timer] {
                // The timer repeats until stopped. The lookup keeps a tick from being reported for
                // a window already destroyed, whose timer may still wait for its deletion.
                if (sink_ && Find(id)) sink_->TimerFired(id, timer);
            });
        }
        t->start(periodMs);
    }

    void StopTimer(NativeId id, int timer) {
        auto found = timers_.find({id, timer});
        // The stopped timer stays in the map for a later StartTimer; Destroy or the destructor
        // deletes it.
        if (found != timers_.end()) found->second->stop();
    }

    void CaptureMouse(NativeId id, bool capture) {
        // Off screen there is no other window to take the pointer away, and the platform has no grabs.
        if (PelkWindow* w = Find(id); w && !Offscreen()) w->setMouseGrabEnabled(capture);
    }

    void CoverShape(const ShapeSpec& shape, bool pen, int width, int height, CoverageMask& out) {
        QtCoverShape(shape, pen, width, height, out);
    }

    void CoverText(const std::string& text, const FontSpec* font, uint32_t format, int width, int height,
                   CoverageMask& out) {
        QtCoverText(text, font, format, width, height, out);
    }

    void PostClose(NativeId id) {
        // Queued, so the loop later handles it like a close by the user and event() reports
        // CloseRequested. Qt takes the event and deletes it, which is why it is made with new.
        if (PelkWindow* w = Find(id)) QCoreApplication::postEvent(w, new QCloseEvent());
    }

    // The primary screen always comes first, if there is one, and the others follow in Qt's order
    // without repeating it.
    std::vector<ScreenInfo> Screens() {
        std::vector<ScreenInfo> out;
        QScreen* primary = QGuiApplication::primaryScreen();
        if (primary) out.push_back({FromQRect(primary->geometry()), FromQRect(primary->availableGeometry())});
        for (QScreen* s : QGuiApplication::screens())
            if (s != primary) out.push_back({FromQRect(s->geometry()), FromQRect(s->availableGeometry())});
        return out;
    }

    // Covers all the screens together, so left or top can be negative when a screen lies left of
    // or above the primary one. Without a screen it answers 640 by 480.
    PixelRect VirtualDesktop() {
        QScreen* primary = QGuiApplication::primaryScreen();
        return primary ? FromQRect(primary->virtualGeometry()) : PixelRect{0, 0, 640, 480};
    }

    void CursorPosition(int& x, int& y) {
        const QPoint p = QCursor::pos();
        x = p.x();
        y = p.y();
    }

    // Asks for the keys held now, not those of the last event handled. Three codes share each
    // answer, since Qt's flags do not tell the left key from the right: 0x10, 0xA0 and 0xA1 all
    // read Shift. Other keys give no answer, which the table reports as -1.
    std::optional<bool> ModifierDown(uint32_t key) {
        const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
        switch (key) {
            case 0x10:
            case 0xA0:
            case 0xA1:
                return bool(held & Qt::ShiftModifier);
            case 0x11:
            case 0xA2:
            case 0xA3:
                return bool(held & Qt::ControlModifier);
            case 0x12:
            case 0xA4:
            case 0xA5:
                return bool(held & Qt::AltModifier);
            default:
                return std::nullopt;
        }
    }

    // Qt offers no pointer speed; X11 has its acceleration, other platforms nothing (the builtin
    // reports that).
    std::optional<int> MouseSpeed() { return X11MouseSpeed(); }
    bool SetMouseSpeed(int speed) { return X11SetMouseSpeed(speed); }

    void SetClipboardText(const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
    }

    std::optional<std::string> ClipboardText() {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        // No text and an empty text are different answers; the table gives 0 for the first and 1
        // for the second.
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }

    // Picks the image with the largest area from an icon file. With 16 by 16, 32 by 32 and 24 by
    // 24 inside, the areas 256, 1024 and 576 leave the second. Among equals the first stays. Gives
    // false, with out untouched, if no image can be read.
    bool DecodeIcon(const std::string& bytes, PixelBuffer& out) {
        QByteArray data(bytes.data(), qsizetype(bytes.size()));
        QBuffer buffer(&data);
        QImageReader reader(&buffer, "ICO");
        QImage best;
        // At least one read is tried, even when the reader reports a count of zero.
        for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
            if (i > 0 && !reader.jumpToNextImage()) break;
            QImage image = reader.read();
            if (!image.isNull() && image.width() * image.height() > best.width() * best.height())
                best = image;
        }
        if (best.isNull()) return false;
        // The engine's pixels are premultiplied 32-bit values, so the image is converted before
        // its rows are copied as such.
        best = best.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        out = PixelBuffer(best.width(), best.height());
        for (int y = 0; y < best.height(); ++y) {
            const auto* line = reinterpret_cast<const uint32_t*>(best.constScanLine(y));
            std::copy(line, line + best.width(), &out.At(0, y));
        }
        return true;
    }

    void FatalBox(const std::string& text, const std::string& caption) {
        // A message box waits for an answer, and off screen nobody could give one: the call would
        // not return.
        if (Offscreen()) return;
        QMessageBox::critical(nullptr, QString::fromUtf8(caption), QString::fromUtf8(text));
    }

    void InformationBox(const std::string& text, const std::string& caption) {
        if (Offscreen()) return;
        QMessageBox::information(nullptr, QString::fromUtf8(caption), QString::fromUtf8(text));
    }

  private:
    // Null for an id that was never given or whose window is destroyed; the callers treat that as
    // nothing to do.
    PelkWindow* Find(NativeId id) {
        auto found = windows_.find(id);
        return found == windows_.end() ? nullptr : found->second;
    }

    static Qt::WindowFlags Flags(bool taskbar, bool topmost) {
        Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
        // Qt has no flag for leaving a window off the task bar. X11 gets the window-manager state for
        // it; elsewhere a tool window is the nearest, which most desktops leave out.
        if (!taskbar && !X11Platform()) flags |= Qt::Tool;
        if (topmost) flags |= Qt::WindowStaysOnTopHint;
        return flags;
    }

    // Changes one flag, mapping a visible window anew where that is needed. Nothing happens when
    // the flag already has the wanted value, so repeated calls do not make the window flicker.
    static void Reflag(PelkWindow& w, Qt::WindowType flag, bool on) {
        if (w.flags().testFlag(flag) == on) return;
        // A window manager changes a shown window's always-on-top state when the toolkit asks it.
        // Mapping the window anew instead would race with the window manager letting it go, which
        // drops the states set meanwhile (the taskbar button's).
        if (flag == Qt::WindowStaysOnTopHint && w.isVisible() && X11WindowManagerRuns()) {
            w.setFlag(flag, on);
            return;
        }
        const bool visible = w.isVisible();
        // A visible window takes changed flags only after it is mapped again.
        if (visible) w.hide();
        w.setFlag(flag, on);
        if (visible) {
            // Hiding unmapped the window, so the task-bar state has to be set again before it is
            // shown. Raising it then puts it back in front.
            w.ShowWithState();
            w.raise();
        }
    }

    void WatchScreens() {
        for (QScreen* s : QGuiApplication::screens()) {
            // Removes the earlier watch first. This runs again at each screen change, and a screen
            // watched twice would report one change twice.
            QObject::disconnect(s, &QScreen::geometryChanged, &context_, nullptr);
            QObject::connect(s, &QScreen::geometryChanged, &context_, [this] {
                if (sink_) sink_->ScreensChanged();
            });
        }
    }

    // Receives the application's screen signals for as long as the backend lives.
    QObject context_;
    // Not owned; null while the engine has set none, so each use checks it.
    WindowSink* sink_ = nullptr;
    std::map<NativeId, PelkWindow*> windows_;
    // Keyed by window and the engine's timer number, so two windows can use the same number.
    std::map<std::pair<NativeId, int>, QTimer*> timers_;
    NativeId nextId_ = 1;
};

// Translates Qt's events into sink calls. Returning true marks an event as handled here; those
// that QWindow must also see are passed on to it.
bool PelkWindow::event(QEvent* e) {
    WindowSink* sink = backend_.sink();
    switch (e->type()) {
        case QEvent::PlatformSurface:
            // Every native window Qt makes for it (a change of flags may make a new one) has its class.
            if (static_cast<QPlatformSurfaceEvent*>(e)->surfaceEventType() ==
                    QPlatformSurfaceEvent::SurfaceCreated &&
                X11Platform())
                X11SetWindowClass(*this, class_);
            return QWindow::event(e);
        case QEvent::Close:
            // The window stays; the script decides through its close event or is stopped.
            e->ignore();
            if (sink) sink->CloseRequested(id_);
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(e);
            const uint32_t vk = VirtualKey(*key);
            if (!sink || !enabled) return true;
            // A key held down repeats: KeyChanged reports just the real press and release, while
            // KeyPressed below comes for every repeat too. A press with two repeats gives one
            // KeyChanged down, three KeyPressed and one KeyChanged up.
            if (!key->isAutoRepeat()) sink->KeyChanged(id_, vk, e->type() == QEvent::KeyPress);
            if (e->type() == QEvent::KeyPress) {
                const Qt::KeyboardModifiers m = key->modifiers();
                const bool shift = m & Qt::ShiftModifier;
                sink->KeyPressed(id_, vk, shift, m & Qt::ControlModifier, m & Qt::AltModifier,
                                 CapsLock(*key, shift));
            }
            return true;
        }
        case QEvent::MouseButtonPress:
        // Qt sends the second press of a double click under this type instead of as a press.
        // Handled together, two quick clicks give two MousePressed calls.
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(e);
            if (sink && enabled && mouse->button() == Qt::LeftButton) {
                const QPoint p = mouse->position().toPoint();
                sink->MousePressed(id_, p.x(), p.y(), mouse->modifiers() & Qt::ControlModifier);
            }
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(e);
            const QPoint p = mouse->position().toPoint();
            if (sink && enabled) sink->MouseMoved(id_, p.x(), p.y());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(e);
            const QPoint p = mouse->position().toPoint();
            if (sink && enabled && mouse->button() == Qt::LeftButton) sink->MouseReleased(id_, p.x(), p.y());
            // The context menu is asked for when the right button is let go, not when it is
            // pressed.
            if (sink && enabled && mouse->button() == Qt::RightButton) sink->ContextMenuRequested(id_);
            return true;
        }
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(e);
            // The wheel reports the pointer's place on the screen, unlike the mouse events above,
            // which give it within the window. Sideways turns have no vertical part and are left
            // out.
            const QPoint p = wheel->globalPosition().toPoint();
            if (sink && enabled && wheel->angleDelta().y() != 0)
                sink->WheelTurned(id_, p.x(), p.y(), wheel->angleDelta().y());
            return true;
        }
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (sink) sink->FocusChanged(id_, e->type() == QEvent::FocusIn);
            return QWindow::event(e);
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Enter and move events are both derived from QDropEvent, so one cast serves for the
            // two. Refusing here shows the user that the window takes no drop.
            auto* drag = static_cast<QDropEvent*>(e);
            if (acceptDrops && enabled && drag->mimeData()->hasUrls())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(e);
            std::vector<std::string> paths;
            // Links to anything but local files are left out; if no path remains, the engine is
            // not called.
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
            drop->acceptProposedAction();
            if (sink && acceptDrops && !paths.empty()) sink->FilesDropped(id_, paths);
            return true;
        }
        case QEvent::Expose:
        case QEvent::Paint:
            // Qt sends the later exposures of a shown window as paint events.
            Reflush();
            return true;
        default:
            return QWindow::event(e);
    }
}

// The engine's sink, reached through its C table.
class SinkLink final : public WindowSink {
  public:
    SinkLink(const PelkWindowSink& calls, void* context) : c_(calls), context_(context) {}
    void CloseRequested(NativeId w) override { c_.closeRequested(context_, w); }
    void ContextMenuRequested(NativeId w) override { c_.contextMenuRequested(context_, w); }
    void MenuChosen(NativeId w, int id) override { c_.menuChosen(context_, w, id); }
    void FocusChanged(NativeId w, bool gained) override { c_.focusChanged(context_, w, gained); }
    void KeyChanged(NativeId w, uint32_t keyCode, bool down) override {
        c_.keyChanged(context_, w, keyCode, down);
    }
    void FilesDropped(NativeId w, const std::vector<std::string>& paths) override {
        // The array lasts only for the call; the engine must copy the paths it wants to keep.
        const std::vector<PelkText> texts = CTexts(paths);
        c_.filesDropped(context_, w, texts.data(), texts.size());
    }
    void ScreensChanged() override { c_.screensChanged(context_); }
    void MousePressed(NativeId w, int x, int y, bool ctrl) override {
        c_.mousePressed(context_, w, x, y, ctrl);
    }
    void MouseMoved(NativeId w, int x, int y) override { c_.mouseMoved(context_, w, x, y); }
    void MouseReleased(NativeId w, int x, int y) override { c_.mouseReleased(context_, w, x, y); }
    void WheelTurned(NativeId w, int x, int y, int delta) override {
        c_.wheelTurned(context_, w, x, y, delta);
    }
    void KeyPressed(NativeId w, uint32_t keyCode, bool shift, bool ctrl, bool alt, bool caps) override {
        // Packs the four states into one number, a bit for each key: Shift and Alt held give
        // kPelkShift | kPelkAlt.
        const uint32_t modifiers =
            (shift ? kPelkShift : 0) | (ctrl ? kPelkCtrl : 0) | (alt ? kPelkAlt : 0) | (caps ? kPelkCaps : 0);
        c_.keyPressed(context_, w, keyCode, modifiers);
    }
    void TimerFired(NativeId w, int timer) override { c_.timerFired(context_, w, timer); }

  private:
    const PelkWindowSink& c_;
    void* context_;
};

// The window part, from the first call while the application object lives until EndQtWindows.
struct WindowPart {
    std::unique_ptr<QtWindowBackend> backend;
    std::optional<SinkLink> sink;
};

// Never destroyed, as the toolkit's other parts: the toolkit ends them at the end of its loop, and the
// exit handlers may run while it is still up (the toolkit exits when the X server goes away).
WindowPart& Part() {
    static auto* part = new WindowPart;
    return *part;
}

// Null (every call does nothing) before the start and after the toolkit's loop has ended.
QtWindowBackend* Backend() {
    WindowPart& part = Part();
    // Made on demand, since its constructor connects to the application object.
    if (!part.backend && qApp) {
        part.backend = std::make_unique<QtWindowBackend>();
        if (part.sink) part.backend->SetSink(&*part.sink);
    }
    return part.backend.get();
}

PixelRect ToPixelRect(const PelkRect& r) {
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}
PelkRect FromPixelRect(const PixelRect& r) {
    return {r.left, r.top, r.Width(), r.Height()};
}

// The values belong to the mask and are valid only during the sink's call.
void GiveCoverage(const CoverageMask& mask, PelkCoverageSink sink, void* context) {
    sink(context, mask.width, mask.height, mask.values.data());
}

// Calls fn with the backend; without one, does nothing and gives a zero.
template <typename Fn>
auto With(Fn fn) {
    using R = std::invoke_result_t<Fn, QtWindowBackend&>;
    // A call that gives a number gives 0 without a backend, which the table's users read as no
    // window, no screens or no success.
    QtWindowBackend* backend = Backend();
    if constexpr (std::is_void_v<R>) {
        if (backend) fn(*backend);
    } else {
        return backend ? fn(*backend) : R{};
    }
}

// Filled by position, so the entries must stay in the order of PelkWindowTable's members.
// Exchanging two with the same signature, such as the on/off setters, would still compile.
const PelkWindowTable kWindowTable = {
    sizeof(PelkWindowTable),
    [](const PelkWindowSink* sink, void* context) {
        WindowPart& part = Part();
        // The link is rebuilt in place, and the backend gets its address or null afterwards, so it
        // does not keep pointing to a link that was emptied.
        part.sink.reset();
        if (sink) part.sink.emplace(*sink, context);
        if (part.backend) part.backend->SetSink(part.sink ? &*part.sink : nullptr);
    },
    [](const PelkWindowSpec* c) {
        return With([c](QtWindowBackend& b) {
            PixelBuffer icon;
            if (c->icon) {
                icon = PixelBuffer(c->icon->width, c->icon->height);
                std::copy(c->icon->pixels, c->icon->pixels + icon.pixels.size(), icon.pixels.begin());
            }
            // The spec points to the local icon, which lasts through Create; ToQtImage makes its
            // own copy there.
            NativeWindowSpec spec{
                FromC(c->title),          c->x, c->y, c->width, c->height, c->taskbar != 0, c->topmost != 0,
                c->icon ? &icon : nullptr};
            return b.Create(spec);
        });
    },
    [](uintptr_t w) { With([w](QtWindowBackend& b) { b.Destroy(w); }); },
    [](uintptr_t w) { With([w](QtWindowBackend& b) { b.Show(w); }); },
    [](uintptr_t w, int x, int y, const PelkPixels* image) {
        With([&](QtWindowBackend& b) { b.Flush(w, x, y, *image); });
    },
    [](uintptr_t w, const PelkRect* rects, size_t count) {
        With([&](QtWindowBackend& b) {
            std::vector<PixelRect> mask;
            for (size_t i = 0; i < count; ++i) mask.push_back(ToPixelRect(rects[i]));
            b.SetInputMask(w, mask);
        });
    },
    [](uintptr_t w, const char* title, size_t size) {
        With([&](QtWindowBackend& b) { b.SetTitle(w, std::string(title, size)); });
    },
    [](uintptr_t w, int on) { With([&](QtWindowBackend& b) { b.SetTopmost(w, on != 0); }); },
    [](uintptr_t w, int on) { With([&](QtWindowBackend& b) { b.SetTaskbar(w, on != 0); }); },
    [](uintptr_t w, int on) { With([&](QtWindowBackend& b) { b.SetEnabled(w, on != 0); }); },
    [](uintptr_t w, int on) { With([&](QtWindowBackend& b) { b.SetAcceptDrops(w, on != 0); }); },
    [](uintptr_t w) { With([w](QtWindowBackend& b) { b.Activate(w); }); },
    [](uintptr_t w, const PelkMenuEntry* entries, size_t count) {
        With([&](QtWindowBackend& b) { b.PopupMenu(w, QtMenuEntries(entries, count)); });
    },
    [](uintptr_t w, int x, int y, const PelkMenuEntry* entries, size_t count, int cancelFd, int* chosen) {
        return With([&](QtWindowBackend& b) {
            const std::optional<int> id = b.TrackMenu(w, x, y, QtMenuEntries(entries, count), cancelFd);
            // Written only when an item was chosen; with a result of 0 the caller's value stays as
            // it was.
            if (id) *chosen = *id;
            return id ? 1 : 0;
        });
    },
    [](uintptr_t w, int shape, int visible) {
        With([&](QtWindowBackend& b) { b.SetCursor(w, static_cast<CursorShape>(shape), visible != 0); });
    },
    [](uintptr_t w) { With([w](QtWindowBackend& b) { b.PostClose(w); }); },
    [](uintptr_t w, int timer, int periodMs) {
        With([&](QtWindowBackend& b) { b.StartTimer(w, timer, periodMs); });
    },
    [](uintptr_t w, int timer) { With([&](QtWindowBackend& b) { b.StopTimer(w, timer); }); },
    [](uintptr_t w, int on) { With([&](QtWindowBackend& b) { b.CaptureMouse(w, on != 0); }); },
    [](const PelkShape* c, int pen, int width, int height, PelkCoverageSink sink, void* context) {
        // Shapes and text are drawn into a mask without the backend, so these two entries do not
        // go through With.
        ShapeSpec shape{static_cast<ShapeSpec::Kind>(c->kind), {}, c->penWidth};
        for (size_t i = 0; i < c->pointCount; ++i)
            shape.points.emplace_back(c->points[2 * i], c->points[2 * i + 1]);
        CoverageMask mask;
        QtCoverShape(shape, pen != 0, width, height, mask);
        GiveCoverage(mask, sink, context);
    },
    [](const char* text, size_t size, const PelkFont* c, uint32_t format, int width, int height,
       PelkCoverageSink sink, void* context) {
        FontSpec font;
        if (c)
            font = {FromC(c->face),    c->height,     c->weight,     c->italic != 0,
                    c->underline != 0, c->escapement, c->orientation};
        CoverageMask mask;
        QtCoverText(std::string(text, size), c ? &font : nullptr, format, width, height, mask);
        GiveCoverage(mask, sink, context);
    },
    [](PelkScreen* out, size_t max) {
        return With([&](QtWindowBackend& b) {
            const std::vector<ScreenInfo> screens = b.Screens();
            for (size_t i = 0; i < screens.size() && i < max; ++i)
                out[i] = {FromPixelRect(screens[i].geometry), FromPixelRect(screens[i].available)};
            // Gives the number of screens even when fewer were written: three screens with room
            // for one fill one entry and return 3, which tells the caller how much room to bring.
            return screens.size();
        });
    },
    [](PelkRect* out) { *out = With([](QtWindowBackend& b) { return FromPixelRect(b.VirtualDesktop()); }); },
    [](int* x, int* y) {
        *x = *y = 0;
        With([&](QtWindowBackend& b) { b.CursorPosition(*x, *y); });
    },
    [](uint32_t keyCode) {
        // Does not use With, whose 0 for a missing backend would mean that the key is up. The
        // answers are 1 for down, 0 for up and -1 for unknown.
        QtWindowBackend* backend = Backend();
        const std::optional<bool> down = backend ? backend->ModifierDown(keyCode) : std::nullopt;
        return down ? (*down ? 1 : 0) : -1;
    },
    [] { return With([](QtWindowBackend& b) { return b.MouseSpeed().value_or(0); }); },
    [](int speed) { return With([&](QtWindowBackend& b) { return b.SetMouseSpeed(speed) ? 1 : 0; }); },
    [](const char* text, size_t size) {
        With([&](QtWindowBackend& b) { b.SetClipboardText(std::string(text, size)); });
    },
    [](PelkTextSink sink, void* context) {
        return With([&](QtWindowBackend& b) {
            const std::optional<std::string> text = b.ClipboardText();
            if (text) GiveText(sink, context, *text);
            return text ? 1 : 0;
        });
    },
    [](const char* bytes, size_t size, PelkPixelSink sink, void* context) {
        return With([&](QtWindowBackend& b) {
            PixelBuffer icon;
            // When nothing can be decoded, the sink is not called. Otherwise it gets pixels that
            // last only for the call.
            if (!b.DecodeIcon(std::string(bytes, size), icon)) return 0;
            const PelkPixels pixels{icon.width, icon.height, icon.pixels.data()};
            sink(context, &pixels);
            return 1;
        });
    },
    [](const char* text, size_t textSize, const char* caption, size_t captionSize) {
        With([&](QtWindowBackend& b) {
            b.FatalBox(std::string(text, textSize), std::string(caption, captionSize));
        });
    },
    [](const char* text, size_t textSize, const char* caption, size_t captionSize) {
        With([&](QtWindowBackend& b) {
            b.InformationBox(std::string(text, textSize), std::string(caption, captionSize));
        });
    },
};

}  // namespace

// The inner image only looks at the caller's memory; copy() gives the result pixels of its own, so
// the caller may free its buffer straight away. The pixels must be premultiplied, with no gap
// between rows.
QImage ToQtImage(int width, int height, const uint32_t* pixels) {
    return QImage(reinterpret_cast<const uchar*>(pixels), width, height, width * 4,
                  QImage::Format_ARGB32_Premultiplied)
        .copy();
}

// Rebuilds the C tree as C++ entries, calling itself for the children; an entry without children
// ends the descent with an empty list.
std::vector<MenuEntry> QtMenuEntries(const PelkMenuEntry* entries, size_t count) {
    std::vector<MenuEntry> menu;
    for (size_t i = 0; i < count; ++i) {
        const PelkMenuEntry& c = entries[i];
        menu.push_back({static_cast<MenuEntry::Kind>(c.kind), c.id, FromC(c.text), c.checked != 0,
                        c.disabled != 0, QtMenuEntries(c.children, c.childCount)});
    }
    return menu;
}

// Stores each item's id as the action's data, which PopupMenu, TrackMenu and the tray read back to
// learn what was chosen. Submenus belong to the menu they are added to, so deleting the top menu
// deletes them all.
void FillQtMenu(QMenu& menu, const std::vector<MenuEntry>& entries) {
    for (const MenuEntry& e : entries) {
        switch (e.kind) {
            case MenuEntry::Kind::Separator:
                menu.addSeparator();
                break;
            case MenuEntry::Kind::Submenu:
                FillQtMenu(*menu.addMenu(QString::fromUtf8(e.text)), e.children);
                break;
            case MenuEntry::Kind::Item: {
                QAction* action = menu.addAction(QString::fromUtf8(e.text));
                action->setData(e.id);
                // Only a checked item is made checkable; otherwise a click on a plain item would
                // set a mark the engine did not ask for.
                action->setCheckable(e.checked);
                action->setChecked(e.checked);
                action->setEnabled(!e.disabled);
                break;
            }
        }
    }
}

const PelkWindowTable& QtWindowTable() {
    return kWindowTable;
}

// Deletes the windows and timers but keeps the sink. It has to run while the application object
// still exists, and as the last use before that object goes: a later table call would make a new
// backend.
void EndQtWindows() {
    Part().backend.reset();
}

}  // namespace pelk
