#pragma once

#include "modules/widgets/dialogs/Modal.h"

#include <functional>
#include <vector>

namespace Kest
{
/** The toolkit's message box: a modal panel with a title in its header band, a message whose
    parts between "*" characters are highlighted ("*" between double quotes stays text), extra
    components stacked under the message, and up to four buttons in the bottom row. A press
    reports the button's 0-based index to `onResult`; Return presses the last button. The dialog
    sizes itself to its content against the parent it is shown over, and lays itself out again
    when that parent moves or is resized.

    With the two-argument show the callback is one-shot: the press dismisses the dialog, then
    reports. A callback may hold the only reference to the dialog: the dialog is then released
    from the message loop after the press, never inside it. Message thread only. */
class ModalDialog : public Modal
{
public:
    /** A button of the bottom row; the dialog leaves its icon empty. */
    using DialogButton = Modal::RowButton;

    static constexpr int maxButtons = 4;

    ModalDialog();
    ModalDialog (const juce::String& title, const juce::String& message, const juce::StringArray& buttonTexts);
    ~ModalDialog() override;

    /** Stores the title and message trimmed, each button text trimmed (at most four are used) and
        the callback (an empty one clears it); the accessibility title is title + " " + message. */
    void setContent (const juce::String& title, const juce::String& message, const juce::StringArray& buttonTexts,
                     std::function<void (int)> onResult);

    /** Lays the dialog out against the parent and shows it over it; the first extra component that
        wants the keyboard focus takes it. */
    void show (juce::Component& parent) override;

    /** Shows the dialog with a one-shot callback: a press dismisses the dialog, then calls the
        callback (if any) with the index. */
    void show (juce::Component& parent, std::function<void (int)> callback);

    /** Hides the dialog and gives back the look and feel it took from the parent. */
    void dismiss() override;

    /** Appends a component under the message (and on top of the dialog's children). The dialog
        deletes it unless `ownedByCaller`; a caller-owned one that is deleted is skipped. */
    void addComponent (juce::Component* component, bool ownedByCaller);

    /** A combo box with that component name, the items (ids from 1), the first selected, of
        that size; owned by the dialog. */
    juce::ComboBox* addComboBox (const juce::String& name, const juce::StringArray& items, int width, int height);

    /** The first extra combo box with that component name; null if none. */
    juce::ComboBox* getComboBox (const juce::String& name) const;

    /** An empty component 268 wide, owned by the dialog. */
    juce::Component* addSpacer (int height);

    /** Removes the last entry holding the component, deleting it when the dialog owns it. */
    void removeComponent (juce::Component* component);

    /** Deletes the owned extra components and empties the list; caller-owned ones stay children
        until the next layout. */
    void clearComponents();

    /** The bottom row's height (the row takes the first button's height). */
    void setButtonHeight (int height);

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    /** The parts of a message: split at "*" outside double quotes; odd parts are highlighted. */
    static juce::StringArray splitMessage (const juce::String& message);

    /** The extra components that still exist, top to bottom. */
    juce::Array<juce::Component*> getExtraComponents() const;

    std::function<void()> onLayout; // called first in every layout: size extra components here
    juce::String title;
    juce::String message;
    juce::StringArray buttonTexts;
    std::function<void (int)> onResult;
    DialogButton dialogButtons[maxButtons];
    int buttonHeight = 29;
    juce::TextLayout messageLayout;

protected:
    /** Sizes the dialog to its content against the parent; rebuilds the children and the row. */
    virtual void layout();

    /** Called before onResult when a laid-out button is pressed. */
    virtual void buttonPressed (int index);

private:
    struct Extra
    {
        juce::Component::SafePointer<juce::Component> component;
        bool owned = false;
    };

    int numButtonsUsed() const;
    int rowHeight() const;
    float messageBlockHeight() const;
    void reportResult (int index);
    void pruneDeletedExtras();

    std::vector<Extra> extraComponents;
    float messageHeight = 0.0f; // the laid-out message's height, clamped to the room it was given

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalDialog)
};
} // namespace Kest
