#pragma once

#include "modules/core/Logging.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace Kest
{
/** How the logging window looks; the window copies every field. */
struct LogWindowOptions
{
    float scale = 1.0f; // the window's own scale, multiplied with the desktop's global scale
    int fontSize = 22;  // row height of the list, in logical pixels
    juce::Font font;    // font of the list rows
    std::function<std::unique_ptr<juce::LookAndFeel>()> lookAndFeel; // empty: the default look and feel
};

/** A separate desktop window listing the run's log messages as they arrive, each in a coloured
    row (a message wider than the list goes on in further rows, under the start of its text, so
    that all of it can be read), with "Clear" (hide everything logged so far) and "Save to
    Desktop" (write the support report there). It remembers its position and the lowest listed level in a small JSON
    file per executable. Owned by the logger and created by Logging::getWindow; its close
    button hides it. Message thread only. */
class LoggingWindow : public juce::DocumentWindow
{
public:
    LoggingWindow (Logging& owner, const LogWindowOptions& options);
    ~LoggingWindow() override;

    /** The window is on the desktop only while it shows: a window peer repaints on a timer of
        the display's refresh rate for as long as it exists. */
    void setVisible (bool shouldBeVisible) override;
    void visibilityChanged() override;
    float getDesktopScaleFactor() const override;
    void closeButtonPressed() override;

    /** Rebuilds the listed rows from the logger's entries and scrolls to the newest one. Messages
        already listed keep their rows: only those logged since are taken and laid out. A hidden
        window does nothing here: it lists what it missed once it is shown. */
    void refresh();

    /** The text a row shows: local "HH:MM:SS", " - ", then the message. */
    static juce::String getRowText (const Logging::Entry& entry);

    /** A row's highlight (transparent for none) and text colour for a level. */
    struct RowColours
    {
        juce::Colour highlight;
        juce::Colour text;
    };
    static RowColours getRowColours (int level);

    /** "Kest" + "/logging_window_" + the executable's name without extension (blanks made "_")
        + ".json", in the user's application-data folder. */
    static juce::File getStateFile();

    /** The file "Save to Desktop" writes: the window's name with "logging window" replaced by
        "Support Info", + ".txt", in the folder files for the desktop go to (the desktop, made
        when it is missing, or else the home folder). */
    juce::File getSupportInfoFile() const;

    /** Writes the support report to getSupportInfoFile(), replacing it whole; line endings
        "\r\n". The log (and so the window) tells where the file went, or that it could not be
        written. True when written. */
    bool saveSupportInfo();

    const juce::Array<Logging::Entry>& getVisibleEntries() const { return visibleEntries; }

    class Content : public juce::Component,
                    public juce::ListBoxModel
    {
    public:
        explicit Content (LoggingWindow& window);

        void paint (juce::Graphics& g) override;
        void resized() override;

        /** One list row per line of a message: a message that fits the list takes one. */
        int getNumRows() override;
        void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
        /** The text the row shows. */
        juce::String getNameForRow (int rowNumber) override;

        /** The widest text a row holds: the list's width less its outline, the scroll bar's
            column (kept whether it shows or not) and the row's margins. */
        int getRowTextWidth() const;

        LoggingWindow& window;
        juce::ListBox list;
        juce::TextButton clearButton { "Clear" };
        juce::TextButton saveButton { "Save to Desktop" };

    private:
        JUCE_DECLARE_NON_COPYABLE (Content)
    };

    Content& getContent() { return content; }

private:
    static juce::Rectangle<int> restoredBounds (const juce::var& state, float scale);
    void saveWindowState();

    /** One line of a listed message: characters [start, end) of its row text, and how far in
        from the row's left it is drawn. */
    struct Row
    {
        int entry = 0;
        int start = 0;
        int end = 0;
        juce::String text;
        float indent = 0.0f;
    };
    /** How far a row after a message's first starts in: under the message, past its time. */
    float rowIndent (const juce::String& rowText) const;
    /** Lays out the visible entries not yet in rows (all of them when `fromScratch`), each in
        time linear in its length. */
    void layOutRows (bool fromScratch);
    /** The text that a row shows. */
    juce::String getRowText (const Row& row) const;

    Logging& owner;
    juce::File stateFile;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    juce::Array<Logging::Entry> visibleEntries;
    int entriesTaken = 0;            // the logger's entries looked at for visibleEntries
    juce::int64 clearTime = 0;
    bool saveState = false;
    float scale = 1.0f;
    int fontSize = 22;
    juce::Font font;
    std::function<std::unique_ptr<juce::LookAndFeel>()> lookAndFeelFactory;
    std::vector<Row> rows;
    int rowsWidth = -1;              // the text width the rows were laid out for
    juce::int64 rowsClearTime = 0;   // and the clear time and level they were listed under
    int rowsLevel = 0;
    Content content;

    JUCE_DECLARE_NON_COPYABLE (LoggingWindow)
};
} // namespace Kest

using Kest::LogWindowOptions;
