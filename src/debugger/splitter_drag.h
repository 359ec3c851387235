#pragma once
// The split between the source view and the output view, and how dragging the bar moves it.

namespace pelk {

class SplitterDrag {
  public:
    static constexpr double kStart = 0.8;
    static constexpr double kMinimum = 0.2;
    static constexpr double kMaximum = 0.9;

    double Split() const { return split_; }
    bool Dragging() const { return dragging_; }
    // The bar's top edge in a client area of that height.
    int BarTop(int clientHeight) const { return static_cast<int>(split_ * clientHeight); }

    // A left-button press at grabOffset pixels inside the bar.
    void Press(int grabOffset) {
        dragging_ = true;
        pressSplit_ = split_;
        grabOffset_ = grabOffset;
    }
    // The pointer at y (client coordinates); true when the split changed.
    bool Move(int pointerY, int clientHeight) {
        if (!dragging_ || clientHeight <= 0) return false;
        double next = static_cast<double>(pointerY - grabOffset_) / clientHeight;
        if (next <= kMinimum) next = kMinimum;
        if (next >= kMaximum) next = kMaximum;
        if (next == split_) return false;
        split_ = next;
        return true;
    }
    void Release() { dragging_ = false; }
    // The right button or a lost capture: the split of the press comes back.
    void Cancel() {
        if (!dragging_) return;
        dragging_ = false;
        split_ = pressSplit_;
    }

  private:
    double split_ = kStart;
    double pressSplit_ = kStart;
    int grabOffset_ = 0;
    bool dragging_ = false;
};

}  // namespace pelk
