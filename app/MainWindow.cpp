#include "app/MainWindow.h"

#include "app/MainComponent.h"
#include "app/ServerSettings.h"
#include "app/UserContentMigration.h"
#include "modules/core/Globals.h"
#include "modules/platform/WindowCorners.h"
#include "modules/platform/WindowSizeHints.h"
#include "modules/widgets/dialogs/Modal.h"

#include <optional>

namespace
{
constexpr int ownTitleBarHeight = 26;
constexpr int minimumHeight = 600;
constexpr int maximumSize = 10000;
constexpr int fallbackHeight = 972;
constexpr int tooltipDelayMs = 700;

/** A stored window state whose numbers the framework can work with. */
struct WindowState
{
    juce::Rectangle<int> bounds; // as stored, before any frame is taken off
    juce::String text;           // the state rebuilt from the numbers read
};

/** A number of the stored state as the framework reads it (blanks, a sign, the digits up to the
    first other character), or nothing when it lies outside what a coordinate of a display can be:
    the framework's own reading wraps such numbers round and then adds them up. */
std::optional<int> readCoordinate (const juce::String& token)
{
    constexpr juce::int64 limit = 1 << 24;
    auto p = token.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    juce::int64 value = 0;
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
        if ((value = value * 10 + (*p - '0')) > limit)
            return std::nullopt;
    return (int) (negative ? -value : value);
}

/** The state that getWindowStateAsString wrote ("fs" for full screen, then x, y, width and height,
    then on this system the frame as "frame" and its top, left, bottom and right), read as the
    framework reads it; nothing when a number it would use is out of range. */
std::optional<WindowState> readWindowState (const juce::String& saved)
{
    juce::StringArray tokens;
    tokens.addTokens (saved, false);
    tokens.removeEmptyStrings();
    tokens.trim();
    const bool fullScreen = tokens[0].startsWithIgnoreCase ("fs");
    if (fullScreen)
        tokens.remove (0);
    if (tokens.size() < 4)
        return std::nullopt;

    int numbers[8] = {};
    const bool withFrame = tokens[4] == "frame" && tokens.size() == 9;
    for (int i = 0; i < (withFrame ? 8 : 4); ++i)
    {
        const auto number = readCoordinate (tokens[i < 4 ? i : i + 1]);
        if (! number)
            return std::nullopt;
        numbers[i] = *number;
    }

    WindowState state { { numbers[0], numbers[1], numbers[2], numbers[3] }, fullScreen ? "fs " : "" };
    state.text << numbers[0] << ' ' << numbers[1] << ' ' << numbers[2] << ' ' << numbers[3];
    if (withFrame)
        state.text << " frame " << numbers[4] << ' ' << numbers[5] << ' ' << numbers[6] << ' ' << numbers[7];
    return state;
}

juce::File preparedDataFolder()
{
    if (! dataFolder.isDirectory())
        dataFolder.createDirectory();
    return dataFolder;
}
} // namespace

std::shared_ptr<juce::TooltipWindow> sharedTooltipWindow()
{
    static juce::SpinLock lock;
    static std::weak_ptr<juce::TooltipWindow> shared;

    const juce::SpinLock::ScopedLockType hold (lock);
    if (auto live = shared.lock())
        return live;
    auto created = std::make_shared<juce::TooltipWindow> (nullptr, tooltipDelayMs);
    shared = created;
    return created;
}

//==============================================================================
/** Keeps the window's share of the tooltip window while the mouse is used over the window and
    lets it go once the mouse has rested for a while with no tip shown: the tooltip window polls
    the mouse on timers for as long as it exists, which an idle program should not do. */
class ZubitApplication::MainWindow::TooltipKeeper : public juce::MouseListener,
                                                    private juce::Timer
{
public:
    explicit TooltipKeeper (MainWindow& w) : window (w) { window.addMouseListener (this, true); }
    ~TooltipKeeper() override { window.removeMouseListener (this); }

    void hold()
    {
        if (window.tooltipWindow == nullptr)
        {
            window.tooltipWindow = sharedTooltipWindow();
            // Without a compositor a window that is not opaque shows black where it is clear.
            window.tooltipWindow->setOpaque (! juce::Desktop::canUseSemiTransparentWindows());
        }
        startTimer (tooltipIdleMs);
    }

    void mouseEnter (const juce::MouseEvent&) override { hold(); }
    void mouseMove (const juce::MouseEvent&) override { hold(); }
    void mouseDown (const juce::MouseEvent&) override { hold(); }
    void mouseDrag (const juce::MouseEvent&) override { hold(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { hold(); }

private:
    void timerCallback() override
    {
        if (window.tooltipWindow != nullptr && window.tooltipWindow->isVisible())
            return; // a tip is up: look again later
        stopTimer();
        window.tooltipWindow = nullptr;
    }

    MainWindow& window;
};

//==============================================================================
/** Repaints the frame strips beside the main component whenever a panel's cover comes or goes
    (a change of the main component's children). */
class ZubitApplication::MainWindow::FrameRepainter : public juce::ComponentListener
{
public:
    FrameRepainter (MainWindow& w, juce::Component& content) : window (w), watched (&content)
    {
        content.addComponentListener (this);
    }

    ~FrameRepainter() override
    {
        if (auto* c = watched.getComponent())
            c->removeComponentListener (this);
    }

    void componentChildrenChanged (juce::Component&) override
    {
        for (const auto& strip : window.frameBesideContent())
            window.repaint (strip);
    }

private:
    MainWindow& window;
    juce::Component::SafePointer<juce::Component> watched;
};

//==============================================================================
ZubitApplication::MainWindow::MainWindow (const juce::String& title, juce::LookAndFeel& lookAndFeel)
    : DocumentWindow (title, juce::Colours::black, DocumentWindow::allButtons, true),
      ComponentMovementWatcher (this),
      settings (preparedDataFolder().getChildFile ("settings.json"))
{
    tooltipKeeper = std::make_unique<TooltipKeeper> (*this);
    tooltipKeeper->hold();
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    sendLookAndFeelChange(); // the title-bar buttons were made before

    if (! settings.get<bool> ("/movedUserContent", false))
    {
        // A settings file copied up replaces what was loaded; the flag goes into that one.
        if (migrateUserContent (dataFolder))
            settings.load();
        Kest::setValueAtPointer (settings.root, "/movedUserContent", true);
        settings.save();
    }

    // The server settings (of a copied settings file too) take effect before the sign-in state,
    // which keeps the server base it is made with.
    applyServerSettings (settings);

    setContentOwned (new MainComponent (settings), true);
    frameRepainter = std::make_unique<FrameRepainter> (*this, *getContentComponent());

    setResizable (true, false);
    setUsingNativeTitleBar (false);
    setTitleBarHeight (ownTitleBarHeight);
    applySizeLimits();
    placeWindow();

    setVisible (true);
}

ZubitApplication::MainWindow::~MainWindow()
{
    settings.setString ("/windowPos", getWindowStateAsString());
    settings.save();

    // The main component and everything it owns hold references to the settings: they go first.
    frameRepainter = nullptr;
    clearContentComponent();
    tooltipKeeper = nullptr;
    tooltipWindow = nullptr;
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &getLookAndFeel())
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

MainComponent* ZubitApplication::MainWindow::getMainComponent() const
{
    return dynamic_cast<MainComponent*> (getContentComponent());
}

//==============================================================================
juce::Point<int> ZubitApplication::MainWindow::getMinimumSize() const
{
    // The window's own border, and whatever frame the window manager adds around it.
    auto frame = const_cast<MainWindow*> (this)->getBorderThickness().getLeftAndRight();
    if (auto* peer = getPeer())
        if (const auto native = peer->getFrameSizeIfPresent())
            frame += native->getLeftAndRight();
    return { frame + MainComponent::initialSize, minimumHeight };
}

juce::Point<int> ZubitApplication::MainWindow::getDefaultSize() const
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const int height = display != nullptr ? juce::roundToInt (0.9 * display->userArea.getHeight()) : fallbackHeight;
    return { getMinimumSize().x, height };
}

bool ZubitApplication::MainWindow::fitsOnADisplay (juce::Rectangle<int> bounds)
{
    if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
        return false;
    // In 64 bits: the right and bottom edges of a stored rectangle may lie past what an int holds.
    const juce::int64 left = bounds.getX(), top = bounds.getY();
    const auto right = left + bounds.getWidth(), bottom = top + bounds.getHeight();
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        const auto& area = display.userArea;
        if (left >= area.getX() && top >= area.getY() && right <= (juce::int64) area.getX() + area.getWidth()
            && bottom <= (juce::int64) area.getY() + area.getHeight())
            return true;
    }
    return false;
}

void ZubitApplication::MainWindow::applySizeLimits()
{
    const auto minimum = getMinimumSize();
    setResizeLimits (minimum.x, minimum.y, maximumSize, maximumSize);
    tellWindowManagerTheMinimumSize();
}

void ZubitApplication::MainWindow::tellWindowManagerTheMinimumSize()
{
    // The window manager sizes the window inside its own frame, which the limits above include.
    if (auto* peer = getPeer())
    {
        const auto minimum = getMinimumSize();
        juce::BorderSize<int> frame;
        if (const auto native = peer->getFrameSizeIfPresent())
            frame = *native;
        Kest::Platform::setMinimumWindowSize (*peer, minimum.x - frame.getLeftAndRight(),
                                              minimum.y - frame.getTopAndBottom());
    }
}

void ZubitApplication::MainWindow::placeWindow()
{
    const auto saved = juce::String::fromUTF8 (settings.getString ("/windowPos", "").c_str());

    // Only a window that lies wholly on one display keeps its place. The saved rectangle is
    // judged as it was saved: the framework moves a window that is off every display back
    // into view before this could see it.
    const auto savedState = readWindowState (saved);
    const bool restored = savedState.has_value() && fitsOnADisplay (savedState->bounds)
                          && restoreWindowStateFromString (savedState->text);
    if (! restored || ! fitsOnADisplay (getBounds()))
    {
        const auto size = getDefaultSize();
        centreWithSize (size.x, size.y);
    }
}

//==============================================================================
void ZubitApplication::MainWindow::parentHierarchyChanged()
{
    DocumentWindow::parentHierarchyChanged();
    if (auto* peer = getPeer())
        Kest::Platform::applyWindowCornerPreference (*peer, isUsingNativeTitleBar());
}

void ZubitApplication::MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

void ZubitApplication::MainWindow::componentMovedOrResized (bool, bool) {}

void ZubitApplication::MainWindow::componentPeerChanged()
{
    if (auto* peer = getPeer())
    {
        // The window manager tells the frame size late: the limits follow it.
        applySizeLimits();
        Kest::Platform::applyWindowCornerPreference (*peer, isUsingNativeTitleBar());
    }
}

void ZubitApplication::MainWindow::componentVisibilityChanged() {}

juce::RectangleList<int> ZubitApplication::MainWindow::frameBesideContent() const
{
    juce::RectangleList<int> frame;
    if (auto* content = getContentComponent())
    {
        frame.add (getLocalBounds().withTrimmedTop (content->getY()));
        frame.subtract (content->getBounds());
    }
    return frame;
}

void ZubitApplication::MainWindow::paintOverChildren (juce::Graphics& g)
{
    DocumentWindow::paintOverChildren (g);

    // The frame below the title bar continues the content's colours; under an open panel it
    // shows what the panel's cover shows at the content's edge: the same tint.
    const Kest::Modal* top = nullptr;
    for (auto* modal : Kest::Modal::getOpenModals())
        if (modal->getParent() == getContentComponent() && modal->isVisible())
            top = modal;
    if (top == nullptr)
        return;
    g.setColour (top->wrapper.overlayColour);
    g.fillRectList (frameBesideContent());
}
