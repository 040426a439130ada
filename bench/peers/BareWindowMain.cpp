// The peer of the shell benchmarks: the least a JUCE program on this platform does to show a
// window like the main window (own title bar, a dark content), and nothing else. Its start-up and
// its idle wake-ups are the floor the framework sets.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct FlatTitleBar : public juce::LookAndFeel_V4
{
    void drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int, int,
                                     const juce::Image*, bool) override
    {
        g.fillAll (juce::Colour (0xff252f3a));
        g.setColour (juce::Colour (0xff9ca0aa));
        g.drawText (window.getName(), 0, 0, w, h, juce::Justification::centred, false);
    }
};

struct Content : public juce::Component
{
    /** With `withTextEditor` (the argument "--text-editor") it holds one unfocused text editor,
        as a window with a search field does. */
    explicit Content (bool withTextEditor)
    {
        setOpaque (true);
        setSize (1113, 900);
        if (withTextEditor)
        {
            editor = std::make_unique<juce::TextEditor>();
            editor->setBounds (56, 100, 472, 47);
            addAndMakeVisible (*editor);
        }
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff13161b)); }
    std::unique_ptr<juce::TextEditor> editor;
};

struct Window : public juce::DocumentWindow
{
    explicit Window (bool withTextEditor) : juce::DocumentWindow ("Bare Window", juce::Colours::black, juce::DocumentWindow::allButtons, true)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (26);
        setContentOwned (new Content (withTextEditor), true);
        setResizable (true, false);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }
    void closeButtonPressed() override { juce::JUCEApplication::quit(); }
};

class BareWindowApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Bare Window"; }
    const juce::String getApplicationVersion() override { return "1"; }
    void initialise (const juce::String& commandLine) override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        window = std::make_unique<Window> (commandLine.contains ("--text-editor"));
    }
    void shutdown() override
    {
        window = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

private:
    FlatTitleBar lookAndFeel;
    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION (BareWindowApplication)
