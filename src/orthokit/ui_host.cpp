/*
 * Turns each dialog into a plain C struct, hands it to the host's callback together with the
 * host's context, and replays the answer on the dialog object. The strings in those structs are
 * borrowed from the message, the dialog or a local, so they are only good during the call. The
 * callback table is copied at construction, while the context it points to stays the host's.
 */
#include "ui_host.hpp"

#include <cstring>
#include <vector>

#include "dialogs.hpp"

namespace orthokit {
namespace {

class HostUi final : public Ui {
 public:
  HostUi(const orthokit_ext_ui& cb, void (*done)(void*)) : cb_(cb), done_(done) {}

  Answer ShowMessage(const Message& m) override {
    orthokit_ext_message msg{m.text.c_str(), m.caption.c_str(), m.yes_no ? 1 : 0, m.stop_icon ? 1 : 0,
                             m.beep ? 1 : 0, m.owner};
    const int32_t r = cb_.message_box(cb_.context, &msg);
    if (!m.yes_no) return Answer::kOk;
    // Any result other than yes counts as no, so an unexpected number from the host never confirms
    // a question.
    return r == static_cast<int32_t>(Answer::kYes) ? Answer::kYes : Answer::kNo;
  }

  void RunSpelling(SpellingDialog& d) override {
    // The dialog is shown again only after a refused "&Change" (empty "Change to:"); any other
    // way of leaving it open ends it as "Cancel".
    for (bool again = true; again && !d.Closed();) {
      again = false;
      std::vector<const char*> items;
      for (const auto& s : d.Items()) items.push_back(s.c_str());
      orthokit_ext_spelling s{};
      s.caption = d.Caption().c_str();
      s.word = d.Word().c_str();
      s.items = items.data();
      s.item_count = static_cast<int32_t>(items.size());
      s.selected = d.Selected();
      s.has_suggestions = d.HasSuggestions() ? 1 : 0;
      const std::string edit = d.EditText();
      s.edit_text = edit.c_str();
      s.x = d.Position().x;
      s.y = d.Position().y;
      s.owner = d.Owner();
      // Preset so that a callback which leaves the struct untouched cancels the dialog and picks
      // no item.
      s.command = ORTHOKIT_EXT_CANCEL;
      s.item = -1;
      cb_.spelling(cb_.context, &s);
      // The host may have filled the whole buffer; the text must end before SetEditText reads it.
      s.change_to[sizeof s.change_to - 1] = '\0';
      switch (s.command) {
        case ORTHOKIT_EXT_PICK:
          d.DoubleClick(s.item);
          break;
        case ORTHOKIT_EXT_CHANGE:
          d.SetEditText(s.change_to);
          d.Command(dlg::kChange);
          again = !d.Closed();
          break;
        default:
          d.Command(s.command);
          break;
      }
    }
    if (!d.Closed()) d.Command(dlg::kCancel);
    if (done_ != nullptr) done_(cb_.context);
  }

  void RunSelectDictionary(SelectDictionaryDialog& d) override {
    orthokit_ext_select_dictionary s{d.Position().x, d.Position().y, 0, 0};
    cb_.select_dictionary(cb_.context, &s);
    if (s.british != 0) d.ChooseBritish();
    d.SetUseAlways(s.use_always != 0);
    d.Ok();
  }

  Size Screen() const override {
    // Both sizes must be positive; 800 by 0 falls back to the base class's answer.
    if (cb_.screen_width > 0 && cb_.screen_height > 0) return {cb_.screen_width, cb_.screen_height};
    return Ui::Screen();
  }

 private:
  orthokit_ext_ui cb_;
  void (*done_)(void*);
};

}  // namespace

std::unique_ptr<Ui> MakeHostUi(const orthokit_ext_ui& callbacks, void (*spelling_done)(void*)) {
  return std::make_unique<HostUi>(callbacks, spelling_done);
}

}  // namespace orthokit
