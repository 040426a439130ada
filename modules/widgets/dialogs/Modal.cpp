#include "modules/widgets/dialogs/Modal.h"

#include "modules/widgets/ImageEffects.h"

#include <cstring>

namespace Kest
{
juce::Array<Modal*> Modal::openModals;

namespace
{
constexpr int rowButtonWidth = 166;
constexpr int rowButtonGap = 11;

/** Keyboard focus order inside a panel: its focusable components in the framework's usual order,
    wrapping round at either end. Without any, the panel keeps the focus itself. */
class PanelFocusTraverser : public juce::KeyboardFocusTraverser
{
public:
    explicit PanelFocusTraverser (juce::Component& panelToUse) : panel (panelToUse) {}

    juce::Component* getNextComponent (juce::Component* current) override { return step (current, true); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, false); }

private:
    juce::Component* step (juce::Component* current, bool forwards)
    {
        const auto all = getAllComponents (&panel);
        if (all.empty())
            return &panel;

        const auto it = std::find (all.begin(), all.end(), current);
        if (it == all.end())
            return forwards ? all.front() : all.back();
        if (forwards)
            return std::next (it) != all.end() ? *std::next (it) : all.front();
        return it != all.begin() ? *std::prev (it) : all.back();
    }

    juce::Component& panel;
};

/** True when the keyboard focus of the window system lies in the window that holds `component`. */
bool isInActiveWindow (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr && peer->isFocused();
}

/** A focus move that waits until its window is the active one. The window system gives a window
    the focus it asks for even while the user types into another program; a panel that shows
    by itself must not take it from there. One request waits at a time: a newer one, or a focus
    given at once, replaces it.

    The wait costs nothing while nothing happens: no timer, and no desktop-wide mouse listener
    (while one exists the desktop polls the pointer ten times a second). It ends on the window's
    activation: the framework moves the keyboard focus into a window that becomes the active one
    (to what had it last, or to the window or the first component in it that wants it), and
    every focus move is announced to the focus listeners. A window where nothing wants the focus
    has none to give `target` either. */
class PendingFocus : private juce::FocusChangeListener,
                     private juce::MouseListener
{
public:
    static PendingFocus& get()
    {
        static PendingFocus instance;
        return instance;
    }

    /** `panel`: the panel `target` belongs to, if any; a click into it cancels the request. */
    void set (juce::Component& component, juce::Component* panelToUse)
    {
        target = &component;
        listenToPanel (panelToUse);
        listenToFocus (true);
    }

    void clear()
    {
        target = nullptr;
        listenToPanel (nullptr);
        listenToFocus (false);
    }

private:
    void listenToFocus (bool shouldListen)
    {
        if (shouldListen == listening)
            return;
        listening = shouldListen;
        if (listening)
            juce::Desktop::getInstance().addFocusChangeListener (this);
        else
            juce::Desktop::getInstance().removeFocusChangeListener (this);
    }

    void listenToPanel (juce::Component* newPanel)
    {
        if (panel.getComponent() == newPanel)
            return;
        if (auto* old = panel.getComponent())
            old->removeMouseListener (this);
        panel = newPanel;
        if (newPanel != nullptr)
            newPanel->addMouseListener (this, true);
    }

    // Every focus move ends up here once the framework has made it; the first one into the
    // window after it has become the active one hands the focus to `target`.
    void globalFocusChanged (juce::Component*) override
    {
        auto* component = target.get();
        if (component == nullptr)
        {
            clear();
            return;
        }
        if (! isInActiveWindow (*component))
            return;
        clear();
        if (component->isShowing())
            component->grabKeyboardFocus();
    }

    // Where the user clicks into the panel, the click decides what has the focus. The press
    // reaches the panel's listeners before the focus it moved is announced.
    void mouseDown (const juce::MouseEvent&) override
    {
        clear();
    }

    juce::WeakReference<juce::Component> target;
    juce::Component::SafePointer<juce::Component> panel;
    bool listening = false;
};

/** Gives the focus to `target` now when its window is the active one, else once it is. */
void focusWhenActive (juce::Component& target, juce::Component* panel)
{
    // Once the program is quitting no window becomes active again: nothing waits for it.
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        messages == nullptr || messages->hasStopMessageBeenSent())
    {
        PendingFocus::get().clear();
        return;
    }
    if (! isInActiveWindow (target))
    {
        PendingFocus::get().set (target, panel);
        return;
    }
    PendingFocus::get().clear();
    target.grabKeyboardFocus();
}

/** The open panels' covers on `parent`, in the order the panels were shown. */
juce::Array<juce::Component*> coversOn (juce::Component& parent, const juce::Array<Modal*>& open)
{
    juce::Array<juce::Component*> covers;
    for (auto* modal : open)
        if (modal->getParent() == &parent)
            covers.add (&modal->wrapper);
    return covers;
}

bool restackingCovers = false;

/** Pictures the covers worked in, kept between shows. A panel shown over a window again (or its
    next panel) paints its snapshot and blurs it in pixels already written: the first writes to
    fresh memory cost as much as the blur itself. A few are kept, and none once no panel has
    given one back for a while. Message thread only. */
class SparePictures : private juce::Timer,
                      private juce::DeletedAtShutdown
{
public:
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (SparePictures)

    ~SparePictures() override { clearSingletonInstance(); }

    /** A picture of that format and size: a spare one where there is one, its earlier pixels
        cleared when asked; else a new one (cleared or not as asked, which costs nothing in
        memory the system gives cleared). */
    juce::Image take (juce::Image::PixelFormat format, int width, int height, bool cleared)
    {
        for (auto it = spares.begin(); it != spares.end(); ++it)
            if (it->getFormat() == format && it->getWidth() == width && it->getHeight() == height)
            {
                auto picture = *it;
                spares.erase (it);
                if (cleared)
                    picture.clear (picture.getBounds());
                return picture;
            }
        return juce::Image (format, width, height, cleared);
    }

    /** Keeps the picture for a later take, unless something else still holds it; `picture`
        ends up null. */
    void giveBack (juce::Image& picture)
    {
        if (picture.isValid() && picture.getReferenceCount() == 1)
        {
            spares.push_back (picture);
            while (spares.size() > maxSpares)
                spares.erase (spares.begin());
            startTimer (keepMs);
        }
        picture = {};
    }

private:
    SparePictures() = default;

    void timerCallback() override
    {
        stopTimer();
        spares.clear();
    }

    static constexpr size_t maxSpares = 4;  // a snapshot and its reduction, for two sizes
    static constexpr int keepMs = 60000;
    std::vector<juce::Image> spares;
};

JUCE_IMPLEMENT_SINGLETON (SparePictures)

/** Lays `colour` over the whole image, unless it is fully transparent. */
void tint (juce::Image& image, juce::Colour colour)
{
    if (colour.isTransparent())
        return;
    juce::Graphics g (image);
    g.fillAll (colour);
}
} // namespace

//==============================================================================
Modal::ModalWrapper::ModalWrapper (Modal& ownerToUse)
    : owner (ownerToUse)
{
    setOpaque (true);
    // Children the parent adds or brings to the front while the panel shows go underneath.
    setAlwaysOnTop (true);
}

int Modal::ModalWrapper::snapshotReduction (int radius) noexcept
{
    // At a radius of 10 or more the blurred snapshot keeps nothing finer than a few pixels:
    // averaged down to half (a third, a quarter) of its size, blurred at the radius divided
    // alike and enlarged smoothly again, it draws the same picture.
    return juce::jlimit (1, 4, juce::jlimit (2, 254, radius) / 10);
}

void Modal::ModalWrapper::captureBackground (juce::Component& parent)
{
    if (overlayColour.isOpaque())
    {
        background = {};
        return;
    }

    // Panels shown directly on the parent and this cover stay out of the snapshot.
    juce::Array<juce::Component::SafePointer<juce::Component>> hidden;
    for (auto* child : parent.getChildren())
        if (dynamic_cast<Modal*> (child) != nullptr && child->isVisible())
        {
            hidden.add (child);
            child->setVisible (false);
        }
    setVisible (false);

    // The parent paints at its own scale: painted smaller, its hairlines and small rectangles
    // would be widened to whole pixels and come out brighter after the blur. It is painted as
    // createComponentSnapshot paints it, into the picture of an earlier snapshot of its size.
    auto& spares = *SparePictures::getInstance();
    const auto format = parent.isOpaque() ? juce::Image::RGB : juce::Image::ARGB;
    if (parent.getWidth() <= 0 || parent.getHeight() <= 0)
        spares.giveBack (background);
    else if (! background.isValid() || background.getFormat() != format || background.getBounds() != parent.getLocalBounds()
             || background.getReferenceCount() > 1)
    {
        spares.giveBack (background);
        background = spares.take (format, parent.getWidth(), parent.getHeight(), true);
    }
    else if (background.isValid())
    {
        background.clear (background.getBounds());
    }
    if (background.isValid())
    {
        juce::Graphics g (background);
        parent.paintEntireComponent (g, true);
    }

    setVisible (true);
    for (auto& panel : hidden)
        if (panel != nullptr)
            panel->setVisible (true);

    // A parent without area gives no snapshot: nothing to blur or tint.
    if (! background.isValid())
        return;

    const int radius = juce::jlimit (2, 254, blurRadius);
    const int reduction = snapshotReduction (radius);
    if (reduction > 1 && background.getWidth() >= 4 * reduction && background.getHeight() >= 4 * reduction)
    {
        // Smaller and blurred with the edges carried on as a blur at full size would carry
        // them, then enlarged back into the snapshot's own pixels.
        const int smallRadius = juce::roundToInt ((float) radius / (float) reduction);
        const auto paddedBounds = averageDownBounds (background.getWidth(), background.getHeight(), reduction, smallRadius);
        auto padded = spares.take (background.getFormat(), paddedBounds.getWidth(), paddedBounds.getHeight(), false);
        averageDownInto (background, padded, reduction, smallRadius);
        applyStackBlur (padded, smallRadius);
        {
            auto small = padded.getClippedImage (padded.getBounds().reduced (smallRadius));
            tint (small, overlayColour);
            resizeBilinear (small, background);
        }
        spares.giveBack (padded);
    }
    else
    {
        applyStackBlur (background, radius);
        tint (background, overlayColour);
    }
}

bool Modal::ModalWrapper::ShadowSource::operator== (const ShadowSource& other) const noexcept
{
    return size == other.size && panel == other.panel && colour == other.colour && radius == other.radius
           && std::memcmp (&cornerSize, &other.cornerSize, sizeof (float)) == 0;
}

void Modal::ModalWrapper::paint (juce::Graphics& g)
{
    if (overlayColour.isOpaque())
        g.fillAll (overlayColour);
    else if (background.isValid())
        g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

    const auto panel = owner.getBounds();
    const int r = shadowRadius;
    // The shadow reaches 2r beyond the panel. Only the part that can show on the cover is
    // rendered: a panel larger than the cover never makes a larger image.
    const auto area = panel.expanded (2 * r).getIntersection (getLocalBounds().expanded (2 * r));
    if (area.getWidth() < 3 || area.getHeight() < 3)
        return;

    // The shadow is made once for its size and look: repainting what lies inside the panel only
    // draws it again. Its blurred middle repeats, so it is held and drawn without the repeats.
    const ShadowSource source { area.withZeroOrigin(), panel - area.getPosition() + shadowOffset,
                                shadowColour, r, cornerSize };
    if (! (source == shadowSource) || ! shadow.image.isValid())
    {
        shadow = blurRoundedRectangle (area.getWidth(), area.getHeight(), source.panel, cornerSize, r);
        shadow.image = fillThroughMask (shadow.image, shadowColour);
        shadowSource = source;
    }
    shadow.drawAt (g, area.getX(), area.getY());
}

//==============================================================================
Modal::Modal()
{
    getProperties().set ("enableFocusHighlighter", false);
    setWantsKeyboardFocus (true);
    wrapper.addAndMakeVisible (this);
}

Modal::~Modal()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    wrapper.removeChildComponent (this);
    openModals.removeAllInstancesOf (this);
    if (auto* p = parent.getComponent())
        p->removeComponentListener (this);
}

void Modal::attachToParent (juce::Component& newParent)
{
    if (parent.getComponent() == &newParent)
        return;
    if (auto* old = parent.getComponent())
        old->removeComponentListener (this);
    parent = &newParent;
    newParent.addComponentListener (this);
}

void Modal::detachFromParent()
{
    if (auto* p = parent.getComponent())
    {
        p->removeComponentListener (this);
        p->removeChildComponent (&wrapper);
    }
    parent = nullptr;
    SparePictures::getInstance()->giveBack (wrapper.background);
}

juce::WeakReference<juce::Component> Modal::currentFocus()
{
    return juce::Component::getCurrentlyFocusedComponent();
}

void Modal::restoreFocus (const juce::WeakReference<juce::Component>& component)
{
    if (auto* c = component.get(); c != nullptr && (c->isShowing() || c->isOnDesktop()))
        focusWhenActive (*c, nullptr);
}

void Modal::requestFocus (juce::Component& target)
{
    // What the panel asked to focus is what it takes the focus back to until something inside
    // has had it: the window's own activation can hand the focus to the window first.
    if (isParentOf (&target))
        lastFocusedInside = &target;
    focusWhenActive (target, this);
}

void Modal::centreInWrapper()
{
    setCentrePosition (wrapper.getLocalBounds().getCentre());
}

void Modal::show (juce::Component& newParent)
{
    if (openModals.isEmpty())
        focusBeforeShow = currentFocus();

    attachToParent (newParent);
    openModals.addIfNotAlreadyThere (this);

    wrapper.captureBackground (newParent);
    wrapper.setBounds (newParent.getLocalBounds());
    centreInWrapper();

    newParent.addChildComponent (wrapper);
    wrapper.toFront (false);
    wrapper.setVisible (true);
    setVisible (true);
    requestFocus (*this);
    lastFocusedInside = nullptr;
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

void Modal::dismiss()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    setVisible (false);
    openModals.removeAllInstancesOf (this);

    if (parent != nullptr)
    {
        if (openModals.isEmpty())
        {
            restoreFocus (focusBeforeShow);
        }
        else
        {
            // Another panel stays open: the focus stays with it, and whichever panel closes
            // last gives it back.
            auto* top = openModals.getLast();
            if (top->focusBeforeShow == nullptr)
                top->focusBeforeShow = focusBeforeShow;
            if (top->isShowing())
                top->grabInitialFocus();
        }
        focusBeforeShow = nullptr;
        detachFromParent();
    }
}

void Modal::grabInitialFocus()
{
    requestFocus (*this);
}

void Modal::globalFocusChanged (juce::Component*)
{
    // The framework tells every listener of the focus as it was when it posted the news; another
    // listener may have moved it since (a panel's pending focus request among them), and taking
    // the focus back from a component that no longer has it would undo that move.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || ! isShowing() || openModals.getLast() != this)
        return;
    if (focused == this || isParentOf (focused))
    {
        lastFocusedInside = focused;
        return;
    }
    if (focused->getTopLevelComponent() != getTopLevelComponent())
        return;
    for (auto* other : openModals)
        if (other == focused || other->isParentOf (focused))
            return;

    if (auto* inside = lastFocusedInside.get(); inside != nullptr && isParentOf (inside) && inside->isShowing())
        inside->grabKeyboardFocus();
    else
        grabKeyboardFocus();
}

void Modal::setBackgroundEffect (juce::Colour overlay, int radius)
{
    wrapper.overlayColour = overlay;
    wrapper.blurRadius = radius;
}

void Modal::RowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (auto* lf = dynamic_cast<Modal::LookAndFeelMethods*> (&getLookAndFeel()))
        lf->drawModalButton (g, *this, highlighted, down, icon);
}

void Modal::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<LookAndFeelMethods*> (&getLookAndFeel()))
        lf->drawModalBackground (g, *this, wrapper.cornerSize);
}

bool Modal::keyPressed (const juce::KeyPress&)
{
    return true;
}

void Modal::resized()
{
    centreInWrapper();
    if (buttons.isEmpty())
        return;

    auto area = getLocalBounds();
    if (buttonMargin >= 0)
        area = { buttonMargin, buttonMargin, juce::jmax (0, getWidth() - 2 * buttonMargin),
                 juce::jmax (0, getHeight() - 2 * buttonMargin) };
    else
        area = insets.subtractedFrom (area);

    const int n = buttons.size();
    const int wanted = n * (rowButtonWidth + rowButtonGap) - rowButtonGap;
    const int rowWidth = juce::jmin (wanted, area.getWidth());
    const int left = area.getX() + (area.getWidth() > wanted ? (area.getWidth() - wanted) / 2 : 0);
    const int rowHeight = juce::jmin (buttons.getFirst()->getHeight(), area.getHeight());
    const juce::Rectangle<int> row (left, area.getBottom() - rowHeight, rowWidth, rowHeight);

    juce::Grid grid;
    using Track = juce::Grid::TrackInfo;
    grid.templateRows.add (Track (juce::Grid::Fr (1)));
    for (int i = 0; i < n; ++i)
        grid.templateColumns.add (Track (juce::Grid::Fr (1)));
    grid.columnGap = juce::Grid::Px (rowButtonGap);
    grid.rowGap = juce::Grid::Px (rowButtonGap);
    for (auto* button : buttons)
        grid.items.add (juce::GridItem (*button));
    grid.performLayout (row);

    for (int i = 0; i < n; ++i)
        buttons[i]->getProperties().set ("defaultButton", i == n - 1);
}

std::unique_ptr<juce::AccessibilityHandler> Modal::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::dialogWindow);
}

void Modal::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    auto* p = parent.getComponent();
    if (p != &component || ! wasResized)
        return;

    const auto focused = currentFocus();
    wrapper.setBounds (p->getLocalBounds());
    wrapper.captureBackground (*p);
    centreInWrapper();
    restoreFocus (focused);
}

std::unique_ptr<juce::ComponentTraverser> Modal::createKeyboardFocusTraverser()
{
    return std::make_unique<PanelFocusTraverser> (*this);
}

void Modal::componentBeingDeleted (juce::Component& component)
{
    if (parent.getComponent() != &component)
        return;

    // The parent goes: the panel closes without giving the focus to anything inside it.
    setVisible (false);
    openModals.removeAllInstancesOf (this);
    if (! openModals.isEmpty() && openModals.getLast()->focusBeforeShow == nullptr)
        openModals.getLast()->focusBeforeShow = focusBeforeShow;
    focusBeforeShow = nullptr;
    detachFromParent();
}

void Modal::componentChildrenChanged (juce::Component& component)
{
    if (&component != parent.getComponent() || restackingCovers)
        return;

    // The covers of the panels open on the parent lie on top of its other children, the panel
    // shown last uppermost.
    const auto covers = coversOn (component, openModals);
    const int first = component.getNumChildComponents() - covers.size();
    bool inOrder = first >= 0;
    for (int i = 0; inOrder && i < covers.size(); ++i)
        inOrder = component.getChildComponent (first + i) == covers[i];
    if (inOrder)
        return;

    const juce::ScopedValueSetter<bool> restacking (restackingCovers, true);
    for (auto* cover : covers)
        cover->toFront (false);
}
} // namespace Kest
