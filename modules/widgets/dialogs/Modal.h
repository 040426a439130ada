#pragma once

#include "modules/widgets/ImageEffects.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kest
{
/** The base of the toolkit's modal panels: a rounded panel centred over a parent component, on
    top of a blurred and tinted snapshot of that parent, with a soft shadow, a header band and an
    optional row of buttons along its bottom.

    No framework modal state and no modal loop: the panel stays an ordinary child. Between the
    parent's other children and the panel lies `wrapper`, a cover that fills the parent, paints
    the snapshot and the shadow and takes every click outside the panel. The panel takes the
    keyboard focus and keeps every key press that reaches it.

    The panel draws nothing itself: a look and feel that implements LookAndFeelMethods draws its
    background and its row buttons. Owners set the public colours, `insets` and `buttonMargin`
    before showing. Message thread only. */
class Modal : public juce::Component,
              public juce::ComponentListener,
              private juce::FocusChangeListener
{
public:
    /** The drawing a look and feel provides for modal panels. */
    struct LookAndFeelMethods
    {
        virtual ~LookAndFeelMethods() = default;

        /** The whole panel background: fill, header band with the logo and the panel's name,
            outline. Called from the panel's paint. */
        virtual void drawModalBackground (juce::Graphics&, Modal& modal, float cornerSize) = 0;

        /** A button of a panel's bottom row; `icon` is an icon string or empty. The button's
            property "defaultButton" tells the default one. */
        virtual void drawModalButton (juce::Graphics&, juce::Button& button, bool highlighted, bool down,
                                      const juce::String& icon) = 0;
    };

    /** A button of a panel's bottom row, drawn by the look and feel's drawModalButton (nothing
        under a look and feel without modal drawing). */
    class RowButton : public juce::Button
    {
    public:
        RowButton() : juce::Button ({}) {}
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        juce::String icon; // an icon string; empty: text only

    private:
        JUCE_DECLARE_NON_COPYABLE (RowButton)
    };

    /** The cover laid over the whole parent while the panel shows: the parent's snapshot,
        blurred and tinted, and the panel's shadow. The panel is its only child. */
    class ModalWrapper : public juce::Component
    {
    public:
        explicit ModalWrapper (Modal& owner);

        /** Takes the parent's snapshot, without any panel shown over it, then blurs and tints it.
            A wide blur keeps nothing finer than a few pixels: the snapshot is then averaged down
            to a fraction of its size, blurred and tinted there and enlarged back into its own
            pixels, which looks the same (within a level or two) at a fraction of the work. */
        void captureBackground (juce::Component& parent);

        /** Draws the snapshot and the panel's shadow. */
        void paint (juce::Graphics& g) override;

        /** The factor by which the snapshot for a blur of `radius` is averaged down (1: blurred
            at full size); it is blurred at radius / factor. */
        static int snapshotReduction (int radius) noexcept;

        juce::Image background;                     // the parent's snapshot; null while not shown
        juce::Colour overlayColour { 0x80303038 };  // tint over the blurred snapshot; opaque: no snapshot
        int blurRadius = 20;                        // stack-blur radius of the snapshot
        juce::Point<int> shadowOffset { 0, 10 };
        int shadowRadius = 30;
        juce::Colour shadowColour { 0xff000000 };
        float cornerSize = 6.0f;                    // the panel's corner size everywhere
        Modal& owner;

    private:
        /** What the shadow was made for: the area it covers, the panel's rectangle in it
            (offset), its look. */
        struct ShadowSource
        {
            juce::Rectangle<int> size, panel;
            juce::Colour colour;
            int radius = 0;
            float cornerSize = 0;

            bool operator== (const ShadowSource& other) const noexcept;
        };

        RepeatingPicture shadow;      // the panel's shadow, made at the first paint of its size
        ShadowSource shadowSource;

        JUCE_DECLARE_NON_COPYABLE (ModalWrapper)
    };

    Modal();
    ~Modal() override;

    /** Shows the panel over the parent: snapshot, cover on top of the parent's children, panel
        centred and focused. Showing a shown panel again takes a new snapshot. */
    virtual void show (juce::Component& parent);

    /** Hides the panel and takes it off its parent; the focus goes back to where it was before
        the first open panel was shown, once no panel stays open. Harmless when not shown. */
    virtual void dismiss();

    /** Gives the keyboard focus to what should have it first: the panel itself here. */
    virtual void grabInitialFocus();

    /** The tint and blur of the snapshot, used from the next capture on (show or parent resize). */
    void setBackgroundEffect (juce::Colour overlay, int blurRadius);

    /** The parent the panel is shown over; null while not shown. */
    juce::Component* getParent() const noexcept { return parent.getComponent(); }

    /** The panels shown now, in the order they were shown. */
    static const juce::Array<Modal*>& getOpenModals() noexcept { return openModals; }

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component& component) override;
    /** Whatever the parent adds or brings to the front while the panel shows stays under the cover. */
    void componentChildrenChanged (juce::Component& component) override;

    /** Tab and Shift+Tab cycle through the panel's own focusable components and never reach the
        components under the cover. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    juce::Colour backgroundColour { 0xff202730 };
    juce::Colour outlineColour { 0x0dffffff };
    juce::Colour headerColour { 0xff29333f };
    ModalWrapper wrapper { *this };
    juce::Array<juce::Component*> buttons;           // bottom row, left to right; the last is the default
    juce::BorderSize<int> insets { 160, 60, 60, 60 }; // content margins; the top one leaves the header free
    int buttonMargin = -1;                           // 0 or more: the row sits this far inside the panel's edges
    juce::WeakReference<juce::Component> focusBeforeShow;

protected:
    /** Makes `newParent` the parent, listening to it and no longer to an earlier one. */
    void attachToParent (juce::Component& newParent);

    /** The component that has the keyboard focus now, remembered weakly. */
    static juce::WeakReference<juce::Component> currentFocus();

    /** Gives the focus back to a remembered component when it still exists and shows; while its
        window is not the active one, once that window is next activated. */
    static void restoreFocus (const juce::WeakReference<juce::Component>& component);

    /** Gives the keyboard focus to `target`, a component of this panel, at once when the panel's
        window is the active one. Otherwise the focus stays with whatever program the user works
        in, and `target` takes it when the window is next activated, unless the user clicks into
        the panel first. The panels show with no action of the user (errors, notices), so they
        never take the focus from another program. */
    void requestFocus (juce::Component& target);

    /** Puts the panel's centre on the centre of the wrapper. */
    void centreInWrapper();

private:
    void detachFromParent();

    /** While the panel is the one in front, the keys of its window are its own: when the focus
        goes to another component of that window (the window itself taking it back on a late
        activation, a closing menu giving it back to where it was), the panel takes it again, to
        the component inside it that had it last. Focus in another window, or none, stays. */
    void globalFocusChanged (juce::Component* focused) override;

    juce::Component::SafePointer<juce::Component> parent;
    juce::WeakReference<juce::Component> lastFocusedInside;

    static juce::Array<Modal*> openModals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Modal)
};
} // namespace Kest
