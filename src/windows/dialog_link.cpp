// The dialog backend of the toolkit plugin: requests go to the plugin's C dialog table, and a test's
// answerer is reached through a C callback.
#include "windows/dialog_backend.h"
#include "windows/toolkit_table.h"

namespace pelk {

namespace {

// The common part as the table takes it; owner points into it.
struct CCommon {
    explicit CCommon(const DialogCommon& common) {
        if (common.owner)
            frame = {common.owner->x, common.owner->y, common.owner->width, common.owner->height};
        c = {CText(common.caption), common.owner ? &frame : nullptr, common.cancelFd};
    }
    PelkRect frame{};
    PelkDialogCommon c{};
};

void AddPath(void* context, const char* data, size_t size) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(data, size);
}

DialogView ToView(const PelkDialogView& v) {
    DialogView view;
    view.kind = static_cast<DialogView::Kind>(v.kind);
    view.caption = FromC(v.caption);
    view.text = FromC(v.text);
    view.buttons = FromC(v.buttons, v.buttonCount);
    view.defaultButton = v.defaultButton;
    view.escapeButton = v.escapeButton;
    view.icon = static_cast<MessageIcon>(v.icon);
    view.buttonImages = v.buttonImages != 0;
    view.items = FromC(v.items, v.itemCount);
    view.selection = v.selection;
    view.maxLength = v.maxLength;
    view.minimum = v.minimum;
    view.maximum = v.maximum;
    view.position = v.position;
    view.pageStep = v.pageStep;
    view.filters = FromC(v.filters, v.filterCount);
    view.directory = FromC(v.directory);
    view.confirmOverwrite = v.confirmOverwrite != 0;
    view.modal = v.modal != 0;
    view.x = v.x;
    view.y = v.y;
    view.width = v.width;
    view.height = v.height;
    return view;
}

class DialogLink final : public DialogBackend {
  public:
    explicit DialogLink(const PelkDialogTable& table) : t_(table) {}

    std::optional<MessageButton> MessageBox(const DialogCommon& common, const MessageBoxRequest& r) override {
        const CCommon c(common);
        std::vector<int> buttons;
        for (MessageButton b : r.buttons) buttons.push_back(static_cast<int>(b));
        const PelkMessageBoxRequest request{
            CText(r.text),   buttons.data(),
            buttons.size(),  static_cast<int>(r.icon),
            r.defaultButton, r.escapeButton ? static_cast<int>(*r.escapeButton) : -1};
        int button = 0;
        if (!t_.messageBox(&c.c, &request, &button)) return std::nullopt;
        return static_cast<MessageButton>(button);
    }
    std::optional<std::string> Text(const DialogCommon& common, const TextRequest& r) override {
        const CCommon c(common);
        const PelkTextRequest request{CText(r.text), r.maxLength};
        std::string text;
        if (!t_.text(&c.c, &request, AssignText, &text)) return std::nullopt;
        return text;
    }
    std::optional<std::string> Combo(const DialogCommon& common, const ComboRequest& r) override {
        const CCommon c(common);
        const std::vector<PelkText> items = CTexts(r.items);
        const PelkComboRequest request{CText(r.text), items.data(), items.size(), r.maxLength};
        std::string text;
        if (!t_.combo(&c.c, &request, AssignText, &text)) return std::nullopt;
        return text;
    }
    std::optional<int> Choice(const DialogCommon& common, const ChoiceRequest& r) override {
        const CCommon c(common);
        const std::vector<PelkText> items = CTexts(r.items);
        const PelkChoiceRequest request{static_cast<int>(r.kind), items.data(), items.size(), r.selection};
        int index = -1;
        if (!t_.choice(&c.c, &request, &index)) return std::nullopt;
        return index;
    }
    std::optional<int> Slider(const DialogCommon& common, const SliderRequest& r) override {
        const CCommon c(common);
        const PelkSliderRequest request{r.minimum, r.maximum, r.position, r.pageStep};
        int position = 0;
        if (!t_.slider(&c.c, &request, &position)) return std::nullopt;
        return position;
    }
    std::optional<std::vector<std::string>> Files(const DialogCommon& common, const FileRequest& r) override {
        const CCommon c(common);
        std::vector<std::vector<PelkText>> patterns;
        std::vector<PelkFileFilter> filters;
        for (const FileFilter& f : r.filters) {
            const std::vector<PelkText>& p = patterns.emplace_back(CTexts(f.patterns));
            filters.push_back({CText(f.description), p.data(), p.size()});
        }
        const PelkFileRequest request{static_cast<int>(r.mode), CText(r.directory), CText(r.initialName),
                                      filters.data(), filters.size()};
        std::vector<std::string> paths;
        if (!t_.files(&c.c, &request, AddPath, &paths)) return std::nullopt;
        return paths;
    }
    void SetAnswerer(DialogAnswerer answerer) override {
        answerer_ = std::move(answerer);
        t_.setAnswerer(answerer_ ? Answer : nullptr, this);
    }
    bool CanShow(std::string& reason) const override { return t_.canShow(AssignText, &reason) != 0; }

  private:
    static void Answer(void* context, const PelkDialogView* view, PelkDialogAnswer* answer) {
        auto& self = *static_cast<DialogLink*>(context);
        DialogAnswer& a = self.answer_ = self.answerer_(ToView(*view));
        self.files_ = CTexts(a.files);
        *answer = {static_cast<int>(a.action), a.button,
                   a.text.has_value(),         a.text ? CText(*a.text) : PelkText{},
                   a.selection.has_value(),    a.selection.value_or(0),
                   a.position.has_value(),     a.position.value_or(0),
                   self.files_.data(),         self.files_.size()};
    }

    const PelkDialogTable& t_;
    DialogAnswerer answerer_;
    // The last answer, which the table's answer points into.
    DialogAnswer answer_;
    std::vector<PelkText> files_;
};

}  // namespace

std::unique_ptr<DialogBackend> MakeDialogLink(const PelkDialogTable& table) {
    return std::make_unique<DialogLink>(table);
}

}  // namespace pelk
