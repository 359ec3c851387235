/*
 * Implements the window backend on plain QWindows that show images rendered elsewhere. The backend
 * hands out numeric ids, and calls on an id it does not know do nothing or return an empty result.
 * Pixels travel from Flush through the window's backing store to the screen, and an exposure shows
 * the stored image again. In the other direction, PelkWindow::event turns Qt events into calls on
 * the sink, as do timers, menus and screen changes. The sink is null until SetSink, so it is
 * tested before each call. Menus, screens, the clipboard, icons and message boxes are served here
 * as well.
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
#include <QRegion>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <map>

#include "windows/qt/qt_coverage.h"
#include "windows/qt/qt_keys.h"
#include "windows/qt/qt_x11.h"

namespace pelk {

namespace {

QRect ToQRect(const PixelRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}
// Right and bottom are exclusive here, while QRect::right() is the last column inside. Left 10 and
// width 5 give 15, where QRect::right() would give 14; hence the sum.
PixelRect FromQRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Caps Lock as the key's text shows it: a letter whose case disagrees with Shift.
bool CapsLock(const QKeyEvent& e, bool shift) {
    // An A without Shift, or an a with Shift, means Caps Lock is on. Keys that make no single
    // letter, such as digits or arrows, say nothing about it and count as off.
    const QString text = e.text();
    if (text.size() != 1 || !text[0].isLetter()) return false;
    return text[0].isUpper() != shift;
}

bool Offscreen() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

class QtWindowBackend;

// A frameless raster window that keeps its last image in a backing store. It decides nothing
// itself: event() filters input by the flags below and passes it on under the window's id.
class PelkWindow final : public QWindow {
  public:
    PelkWindow(QtWindowBackend& backend, NativeId id) : backend_(backend), id_(id), store_(this) {
        setSurfaceType(QSurface::RasterSurface);
        QSurfaceFormat format;
        // The alpha channel lets parts of the window be transparent. The format has to be set
        // before the native window is created, so it belongs in the constructor.
        format.setAlphaBufferSize(8);
        setFormat(format);
    }

    // Replaces the stored image and shows it if the window is exposed. The image's size becomes
    // the store's size.
    void Paint(const PixelBuffer& image) {
        const QSize size(image.width, image.height);
        const QRect whole(QPoint(0, 0), size);
        store_.resize(size);
        store_.beginPaint(whole);
        {
            // The painter lives in its own block because it must be finished before endPaint.
            QPainter painter(store_.paintDevice());
            // Source mode copies the pixels with their alpha. The default mode would blend them
            // over the previous image, and transparent areas would keep showing old content.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            // This wraps the caller's pixels without copying them, which is enough because they
            // are drawn before the call returns.
            const QImage view(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                              image.width * 4, QImage::Format_ARGB32_Premultiplied);
            painter.drawImage(0, 0, view);
        }
        store_.endPaint();
        // Set before Reflush, which otherwise skips the first image.
        painted_ = true;
        Reflush();
    }

    // Shows the last image again: after an exposure, and after a new shape, since drawing outside the
    // old shape was cut away.
    void Reflush() {
        // An image painted before the window is exposed stays in the store; the Expose event comes
        // back here and shows it.
        if (isExposed() && painted_) store_.flush(QRect(QPoint(0, 0), size()));
    }

    // Maps the window with its task-bar state, which X11 takes as a property of the unmapped window.
    void ShowWithState() {
        if (X11Platform()) X11SetSkipTaskbar(*this, !taskbar);
        show();
    }

    // Set by the backend and read in event(). A disabled window drops keyboard, mouse and wheel
    // input but still reports close requests and focus changes.
    bool enabled = true;
    bool acceptDrops = false;
    bool taskbar = false;

  protected:
    bool event(QEvent* e) override;

  private:
    QtWindowBackend& backend_;
    NativeId id_;
    QBackingStore store_;
    bool painted_ = false;
};

// Owns the windows and timers through raw pointers in two maps. Objects destroyed one at a time go
// through deleteLater, the remaining ones are deleted by the destructor.
class QtWindowBackend final : public WindowBackend {
  public:
    QtWindowBackend() {
        // Screens are watched again before the sink hears of the change, so a newly added screen
        // already has its geometry connection.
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
    ~QtWindowBackend() override {
        // Cleared first, so that an event delivered while the windows go down finds no sink to
        // call.
        sink_ = nullptr;
        for (auto& [key, timer] : timers_) delete timer;
        for (auto& [id, window] : windows_) delete window;
    }

    WindowSink* sink() { return sink_; }

    void SetSink(WindowSink* sink) override { sink_ = sink; }

    NativeId Create(const NativeWindowSpec& spec) override {
        // Ids count up and are not reused, so a late timer tick or menu choice for a destroyed
        // window cannot reach a newer one.
        const NativeId id = nextId_++;
        auto* window = new PelkWindow(*this, id);
        window->setTitle(QString::fromUtf8(spec.title));
        if (spec.icon && !spec.icon->Empty()) window->setIcon(QIcon(QPixmap::fromImage(ToImage(*spec.icon))));
        window->taskbar = spec.taskbar;
        window->setFlags(Flags(spec.taskbar, spec.topmost));
        window->setGeometry(spec.x, spec.y, spec.width, spec.height);
        windows_[id] = window;
        return id;
    }

    // The window leaves the map first, so Find fails for its id from here on and timer ticks still
    // under way are dropped. Window and timers are deleted later because this call may come from
    // inside one of their own handlers, whose object must survive until the handler returns.
    void Destroy(NativeId id) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return;
        PelkWindow* window = found->second;
        windows_.erase(found);
        for (auto t = timers_.begin(); t != timers_.end();) {
            if (t->first.first != id) {
                ++t;
                continue;
            }
            t->second->deleteLater();
            // erase returns the next entry, so the loop must not advance the iterator as well.
            t = timers_.erase(t);
        }
        window->hide();
        window->deleteLater();
    }

    void Show(NativeId id) override {
        if (PelkWindow* w = Find(id)) w->ShowWithState();
    }

    void Flush(NativeId id, int x, int y, const PixelBuffer& image) override {
        PelkWindow* w = Find(id);
        if (!w) return;
        const QRect wanted(x, y, image.width, image.height);
        // The image covers the whole window, so its size is also the window's size. Unchanged
        // geometry is not sent to the window system again.
        if (w->geometry() != wanted) w->setGeometry(wanted);
        w->Paint(image);
    }

    void SetInputMask(NativeId id, const std::vector<PixelRect>& mask) override {
        PelkWindow* w = Find(id);
        // Off screen there is no pointer to let through, and the platform refuses masks.
        if (!w || Offscreen()) return;
        QRegion region;
        if (mask.empty()) {
            // An empty region would mean no mask at all; a pixel outside takes every click away instead.
            region = QRegion(-1, -1, 1, 1);
        } else {
            // setRects does not normalize its input: the mask has to arrive without overlaps,
            // sorted by top and then by left, with rectangles of one row band sharing top and
            // height.
            std::vector<QRect> rects;
            rects.reserve(mask.size());
            for (const PixelRect& r : mask) rects.push_back(ToQRect(r));
            region.setRects(rects.data(), int(rects.size()));
        }
        w->setMask(region);
        w->Reflush();
    }

    void SetTitle(NativeId id, const std::string& title) override {
        if (PelkWindow* w = Find(id)) w->setTitle(QString::fromUtf8(title));
    }

    void SetTopmost(NativeId id, bool topmost) override {
        if (PelkWindow* w = Find(id)) Reflag(*w, Qt::WindowStaysOnTopHint, topmost);
    }

    void SetTaskbar(NativeId id, bool taskbar) override {
        PelkWindow* w = Find(id);
        if (!w) return;
        // Stored even for a hidden window, because ShowWithState reads it when the window is
        // mapped.
        w->taskbar = taskbar;
        if (X11Platform())
            X11SetSkipTaskbar(*w, !taskbar);
        else
            Reflag(*w, Qt::Tool, !taskbar);
    }

    void SetEnabled(NativeId id, bool enabled) override {
        if (PelkWindow* w = Find(id)) w->enabled = enabled;
    }

    void SetAcceptDrops(NativeId id, bool accept) override {
        if (PelkWindow* w = Find(id)) w->acceptDrops = accept;
    }

    void Activate(NativeId id) override {
        if (PelkWindow* w = Find(id)) {
            w->raise();
            w->requestActivate();
        }
    }

    // Returns at once; the choice arrives later through MenuChosen. Choosing an entry of a submenu
    // also raises the top menu's triggered signal, so one connection is enough.
    void PopupMenu(NativeId id, const std::vector<MenuEntry>& entries) override {
        if (!Find(id)) return;
        auto* menu = new QMenu();
        Fill(*menu, entries);
        QObject::connect(menu, &QMenu::triggered, menu, [this, id](QAction* action) {
            // The window may have been destroyed while its menu was open, so the id is looked up
            // again.
            if (sink_ && Find(id)) sink_->MenuChosen(id, action->data().toInt());
        });
        // The menu has no parent and disposes of itself. Deletion is deferred because hiding and
        // triggering belong to the same click, and the menu must still exist for both.
        QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->popup(QCursor::pos());
    }

    // Shows the menu at desktop position x, y and waits for the answer: the chosen entry's id, or
    // nullopt for an unknown window or a closed menu.
    std::optional<int> TrackMenu(NativeId id, int x, int y, const std::vector<MenuEntry>& entries,
                                 int cancelFd) override {
        if (!Find(id)) return std::nullopt;
        QMenu menu;
        Fill(menu, entries);
        std::optional<QSocketNotifier> cancel;
        // When cancelFd becomes readable the menu closes and exec returns without an action. The
        // descriptor is only watched, not read; a negative one means there is nothing to cancel
        // by.
        if (cancelFd >= 0) {
            cancel.emplace(cancelFd, QSocketNotifier::Read);
            QObject::connect(&*cancel, &QSocketNotifier::activated, &menu, &QMenu::close);
        }
        // exec blocks in its own event loop; Escape or a click elsewhere gives no action.
        QAction* chosen = menu.exec(QPoint(x, y));
        if (!chosen) return std::nullopt;
        return chosen->data().toInt();
    }

    void SetCursor(NativeId id, CursorShape shape, bool visible) override {
        PelkWindow* w = Find(id);
        if (!w) return;
        if (!visible) {
            w->setCursor(Qt::BlankCursor);
            return;
        }
        // Indexed by the enumerator's value, so the order must match CursorShape and a new shape
        // needs its entry here.
        static constexpr Qt::CursorShape kShapes[] = {
            Qt::ArrowCursor,     Qt::BusyCursor,    Qt::CrossCursor,     Qt::PointingHandCursor,
            Qt::WhatsThisCursor, Qt::IBeamCursor,   Qt::ForbiddenCursor, Qt::SizeAllCursor,
            Qt::SizeBDiagCursor, Qt::SizeVerCursor, Qt::SizeFDiagCursor, Qt::SizeHorCursor,
            Qt::UpArrowCursor,   Qt::WaitCursor,
        };
        w->setCursor(kShapes[size_t(shape)]);
    }

    void StartTimer(NativeId id, int timer, int periodMs) override {
        // A reference into the map: a first use inserts a null pointer, which is then filled in
        // place. A later call finds the same timer and restarts it with the new period, without
        // connecting it twice.
        QTimer*& t = timers_[{id, timer}];
        if (!t) {
            t = new QTimer();
            QObject::connect(t, &QTimer::timeout, t, [this, id, timer] {
                if (sink_ && Find(id)) sink_->TimerFired(id, timer);
            });
        }
        t->start(periodMs);
    }

    void StopTimer(NativeId id, int timer) override {
        auto found = timers_.find({id, timer});
        // The stopped timer stays in the map for the next StartTimer and is freed with its window
        // or the backend.
        if (found != timers_.end()) found->second->stop();
    }

    void CaptureMouse(NativeId id, bool capture) override {
        // Off screen there is no other window to take the pointer away, and the platform has no grabs.
        if (PelkWindow* w = Find(id); w && !Offscreen()) w->setMouseGrabEnabled(capture);
    }

    void CoverShape(const ShapeSpec& shape, bool pen, int width, int height, CoverageMask& out) override {
        QtCoverShape(shape, pen, width, height, out);
    }

    void CoverText(const std::string& text, const FontSpec* font, uint32_t format, int width, int height,
                   CoverageMask& out) override {
        QtCoverText(text, font, format, width, height, out);
    }

    void PostClose(NativeId id) override {
        // Takes the same path as a close by the user: event() receives it from the queue and
        // reports CloseRequested. Nothing happens to the window before this call returns, and the
        // queue owns the event.
        if (PelkWindow* w = Find(id)) QCoreApplication::postEvent(w, new QCloseEvent());
    }

    // The primary screen comes first, followed by the others in Qt's order. Each entry holds the
    // full area and then the area left free by panels.
    std::vector<ScreenInfo> Screens() override {
        std::vector<ScreenInfo> out;
        QScreen* primary = QGuiApplication::primaryScreen();
        if (primary) out.push_back({FromQRect(primary->geometry()), FromQRect(primary->availableGeometry())});
        for (QScreen* s : QGuiApplication::screens())
            if (s != primary) out.push_back({FromQRect(s->geometry()), FromQRect(s->availableGeometry())});
        return out;
    }

    PixelRect VirtualDesktop() override {
        QScreen* primary = QGuiApplication::primaryScreen();
        // Without a screen a fixed area of 640 by 480 stands in, so callers get a rectangle that
        // is not empty.
        return primary ? FromQRect(primary->virtualGeometry()) : PixelRect{0, 0, 640, 480};
    }

    void CursorPosition(int& x, int& y) override {
        const QPoint p = QCursor::pos();
        x = p.x();
        y = p.y();
    }

    std::optional<bool> ModifierDown(uint32_t key) override {
        // Asks for the present state of the keys, not the state as of the last event Qt handled.
        const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
        switch (key) {
            case 0x10:
            // Qt does not tell left from right, so the codes for one side get the same answer as
            // the general one: with either Shift held, 0x10, 0xA0 and 0xA1 are all true.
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
                // Nullopt means the key is not one of these modifiers, which differs from false
                // for a modifier that is up.
                return std::nullopt;
        }
    }

    // Qt offers no pointer speed; X11 has its acceleration, other platforms nothing (the builtin
    // reports that).
    std::optional<int> MouseSpeed() override { return X11MouseSpeed(); }
    bool SetMouseSpeed(int speed) override { return X11SetMouseSpeed(speed); }

    void SetClipboardText(const std::string& text) override {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
    }

    std::optional<std::string> ClipboardText() override {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        // Content without text, such as an image alone, gives nullopt rather than an empty string.
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }

    // An icon file can hold several sizes; the one with the largest area wins, and the first of
    // equals is kept. With 16x16 and 32x32 the areas are 256 and 1024, so the second is taken. On
    // failure out stays untouched.
    bool DecodeIcon(const std::string& bytes, PixelBuffer& out) override {
        QByteArray data(bytes.data(), qsizetype(bytes.size()));
        QBuffer buffer(&data);
        QImageReader reader(&buffer, "ICO");
        QImage best;
        // The reader may report a count of 0, so at least one read is tried.
        for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
            if (i > 0 && !reader.jumpToNextImage()) break;
            QImage image = reader.read();
            if (!image.isNull() && image.width() * image.height() > best.width() * best.height())
                best = image;
        }
        if (best.isNull()) return false;
        // PixelBuffer holds 32-bit premultiplied pixels, so an image of lower depth has to be
        // converted before its lines can be copied as uint32_t.
        best = best.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        out = PixelBuffer(best.width(), best.height());
        for (int y = 0; y < best.height(); ++y) {
            const auto* line = reinterpret_cast<const uint32_t*>(best.constScanLine(y));
            std::copy(line, line + best.width(), &out.At(0, y));
        }
        return true;
    }

    void FatalBox(const std::string& text, const std::string& caption) override {
        // The box blocks until it is dismissed, and off screen nobody could do that.
        if (Offscreen()) return;
        QMessageBox::critical(nullptr, QString::fromUtf8(caption), QString::fromUtf8(text));
    }

    void InformationBox(const std::string& text, const std::string& caption) override {
        if (Offscreen()) return;
        QMessageBox::information(nullptr, QString::fromUtf8(caption), QString::fromUtf8(text));
    }

  private:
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

    static void Reflag(PelkWindow& w, Qt::WindowType flag, bool on) {
        // Leaving early when nothing changes avoids hiding and showing the window for no reason.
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
            // Showing goes through ShowWithState, so that the task-bar property is set again while
            // the window is unmapped; raising brings the window back to the front.
            w.ShowWithState();
            w.raise();
        }
    }

    static QImage ToImage(const PixelBuffer& b) {
        // The constructor only refers to the buffer's memory. The copy makes the result
        // independent of it, so it may outlive b.
        return QImage(reinterpret_cast<const uchar*>(b.pixels.data()), b.width, b.height, b.width * 4,
                      QImage::Format_ARGB32_Premultiplied)
            .copy();
    }

    // Calls itself for submenus, which belong to the menu they are added to and go with it.
    void Fill(QMenu& menu, const std::vector<MenuEntry>& entries) {
        for (const MenuEntry& e : entries) {
            switch (e.kind) {
                case MenuEntry::Kind::Separator:
                    menu.addSeparator();
                    break;
                case MenuEntry::Kind::Submenu:
                    Fill(*menu.addMenu(QString::fromUtf8(e.text)), e.children);
                    break;
                case MenuEntry::Kind::Item: {
                    QAction* action = menu.addAction(QString::fromUtf8(e.text));
                    // The id travels with the action; PopupMenu and TrackMenu read it back from
                    // there.
                    action->setData(e.id);
                    // Must come before setChecked, which has no effect on an action that is not
                    // checkable. Unchecked entries stay plain and show no empty box.
                    action->setCheckable(e.checked);
                    action->setChecked(e.checked);
                    action->setEnabled(!e.disabled);
                    break;
                }
            }
        }
    }

    void WatchScreens() {
        for (QScreen* s : QGuiApplication::screens()) {
            // This runs again at every screen change, so the old connection is removed first.
            // Otherwise a screen that was there from the start would report one move twice after
            // another screen is added.
            QObject::disconnect(s, &QScreen::geometryChanged, &context_, nullptr);
            QObject::connect(s, &QScreen::geometryChanged, &context_, [this] {
                if (sink_) sink_->ScreensChanged();
            });
        }
    }

    // Receives the application's screen signals for as long as the backend lives.
    QObject context_;
    // Not owned.
    WindowSink* sink_ = nullptr;
    std::map<NativeId, PelkWindow*> windows_;
    // Keyed by window and timer number, so two windows can use the same number.
    std::map<std::pair<NativeId, int>, QTimer*> timers_;
    NativeId nextId_ = 1;
};

// Returning true marks an event as handled and keeps it from QWindow. Because Destroy defers
// deletion, the members can still be read after a sink call that destroyed this window.
bool PelkWindow::event(QEvent* e) {
    WindowSink* sink = backend_.sink();
    switch (e->type()) {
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
            // A held key repeats. KeyChanged reports only the real press and release, while
            // KeyPressed also comes for each repeat, so one long press gives one change down,
            // several presses and one change up.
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
            // The context menu is requested when the right button is released; its press is
            // ignored above.
            if (sink && enabled && mouse->button() == Qt::RightButton) sink->ContextMenuRequested(id_);
            return true;
        }
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(e);
            // The wheel position is in desktop coordinates, unlike the other mouse calls, whose
            // position is relative to the window.
            const QPoint p = wheel->globalPosition().toPoint();
            // A purely sideways turn has a vertical delta of 0 and is not reported. A usual wheel
            // notch gives 120, positive away from the user.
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
            // Drag enter and move events derive from QDropEvent, so one cast serves both.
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
            // Only local files have a path to hand over. A drop of web links alone leaves the list
            // empty and is not reported.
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

}  // namespace

// Needs the application object to exist already, since the constructor connects to its signals and
// reads its screens.
std::unique_ptr<WindowBackend> MakeQtWindowBackend() {
    return std::make_unique<QtWindowBackend>();
}

}  // namespace pelk
