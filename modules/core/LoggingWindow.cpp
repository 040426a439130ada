/*
 * Implements the logging window: a desktop window, hidden until shown, whose Content lists the
 * logger's entries as wrapped, coloured rows. refresh() fetches only the entries the logger gained
 * since its last call (counted by entriesTaken) and filters them by the clear time and the
 * logger's displayLevel into visibleEntries. layOutRows() turns those entries into Row lines that
 * fit the list's text width. Content is the ListBoxModel that paints the rows and calls refresh()
 * on resize and from its Clear button. The window's place is read from a JSON state file at
 * construction and written back at destruction once the window has been shown or hidden.
 */
#include "modules/core/LoggingWindow.h"
#include "modules/core/TextWidths.h"
#include "modules/platform/TextInput.h"

#include "modules/platform/AtomicFile.h"
#include "modules/platform/BoundedRead.h"
#include "modules/platform/Folders.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

namespace Kest
{
namespace
{
const juce::Colour listBackground { 0xff13161b };
const juce::Colour buttonText { 0xffacbdd5 };

/** Whole seconds since 1970, the clock the logger stamps its entries with. */
juce::int64 nowInSeconds()
{
    using namespace std::chrono;
    // Whole seconds, like Entry::time, so the clear time compares directly with entry stamps.
    return (juce::int64) duration_cast<seconds> (system_clock::now().time_since_epoch()).count();
}

/** The state file's object, or none when the file is missing or not a JSON object. */
juce::var readState (const juce::File& file)
{
    // The window's place and a few choices.
    const auto parsed = Kest::Platform::parseJson (Platform::readBoundedFile (file, 1024 * 1024).text());
    // A missing file, bad JSON or a non-object becomes a void var, and getProperty on it gives
    // every caller its default.
    return parsed.isObject() ? parsed : juce::var();
}

/** Replaces `file` whole with `text`, every line ending written as "\r\n". */
bool replaceWithWindowsText (const juce::File& file, const juce::String& text)
{
    juce::MemoryOutputStream out;
    // UTF-8 without a byte-order mark, and each line ending in `text` becomes "\r\n".
    out.writeText (text, false, false, "\r\n");
    return Platform::writeFileAtomically (file, out.getData(), out.getDataSize());
}
} // namespace

//==============================================================================
LoggingWindow::LoggingWindow (Logging& ownerToUse, const LogWindowOptions& options)
    : juce::DocumentWindow ("Kest logging window", juce::Colour (0xffff7f50), juce::DocumentWindow::closeButton, false),
      owner (ownerToUse),
      scale (options.scale),
      fontSize (options.fontSize),
      font (options.font),
      lookAndFeelFactory (options.lookAndFeel),
      content (*this)
{
    // Without a factory lookAndFeel stays null, and setLookAndFeel(null) keeps the default look
    // and feel.
    if (lookAndFeelFactory)
        lookAndFeel = lookAndFeelFactory();

    setUsingNativeTitleBar (true);
    setLookAndFeel (lookAndFeel.get());
    // content is a member, so the window must not delete it; false stops the window from resizing
    // to the content's size.
    setContentNonOwned (&content, false);
    setResizable (true, true);

    stateFile = getStateFile();
    const auto state = readState (stateFile);

    setBounds (restoredBounds (state, scale));
    // saveWindowState() rereads the file and keeps every key but window_pos, so a "/log_level" in
    // the file is applied here on each start; a missing value gives 0, which lists everything.
    owner.displayLevel = Platform::intFromJson (state.getProperty ("/log_level", 0), 0);

    refresh();
}

LoggingWindow::~LoggingWindow()
{
    // Detached before the unique_ptr holding it is destroyed after this body, so the window never
    // refers to a freed look and feel.
    setLookAndFeel (nullptr);
    // saveState becomes true on the first visibility change, so a window that was never shown or
    // hidden leaves the file alone.
    if (saveState)
        saveWindowState();
    clearContentComponent();
}

juce::File LoggingWindow::getStateFile()
{
    auto name = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileNameWithoutExtension();
    return Platform::applicationDataFolder().getChildFile ("Kest/logging_window_" + name.replace (" ", "_") + ".json");
}

juce::Rectangle<int> LoggingWindow::restoredBounds (const juce::var& state, float scale)
{
    juce::StringArray pieces;
    // A window-state string of blank-separated pieces, x y width height, after "fs" when saved
    // full-screen; dropping that marker puts x at index 0.
    pieces.addTokens (state.getProperty ("/window_pos", juce::var()).toString(), " \t\r\n", {});
    pieces.removeEmptyStrings();
    if (pieces.size() > 0 && pieces[0] == "fs")
        pieces.remove (0);

    // A piece that is missing or not a number reads 0.
    const auto number = [&pieces] (int index) {
        const auto piece = pieces[index];
        // Pieces such as "12.5" or "1e3" read 0 instead of being parsed.
        return piece.containsOnly ("-0123456789") ? Platform::intFromJson (piece, 0) : 0;
    };

    juce::Rectangle<int> bounds (100, 100, 600, 800);
    // A saved width or height under 200 is refused: "fs 50 60 150 900" keeps the default 100, 100,
    // 600 x 800.
    if (number (2) >= 200 && number (3) >= 200)
        bounds = { number (0), number (1), number (2), number (3) };

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // The bounds are in the window's scaled units, so each display's area is divided by scale
    // first; the window must lie wholly inside one display.
    for (const auto& display : displays.displays)
        if ((display.userArea.toFloat() / scale).contains (bounds.toFloat()))
            return bounds;

    // On no display: the default size, 100 in from the primary display's corner. A primary area at
    // (0, 25) with scale 2 gives (100, 112).
    if (const auto* primary = displays.getPrimaryDisplay())
    {
        const auto area = primary->userArea.toFloat() / scale;
        return { (int) std::floor (area.getX()) + 100, (int) std::floor (area.getY()) + 100, 600, 800 };
    }
    return bounds;
}

void LoggingWindow::saveWindowState()
{
    // Reread rather than built anew, so keys other than window_pos are kept.
    auto state = readState (stateFile);
    if (! state.isObject())
        state = juce::var (new juce::DynamicObject());
    state.getDynamicObject()->setProperty ("/window_pos", getWindowStateAsString());

    stateFile.getParentDirectory().createDirectory();
    // false gives an indented file; 15 is the most decimal places a number keeps.
    if (! replaceWithWindowsText (stateFile, juce::JSON::toString (state, false, 15)))
    {
        // The window is saved while its logger closes, when the log takes no message from
        // outside: the line goes to the logger's file directly.
        owner.record ("Could not save " + stateFile.getFullPathName() + ": " + juce::String::fromUTF8 (std::strerror (errno)),
                      (int) LogLevel::error);
    }
}

//==============================================================================
void LoggingWindow::refresh()
{
    // Nothing is taken or laid out while nobody can see it: a hidden window costs nothing per
    // logged line, and once shown it lists everything it missed.
    if (! isVisible())
        return;

    // The log only grows: under the same clear time and level, what was listed stays listed and
    // only the entries logged since are looked at.
    const auto level = owner.displayLevel;
    // displayLevel can be changed outside the window, so it is compared with the level the rows
    // were built under.
    const bool sameListing = clearTime == rowsClearTime && level == rowsLevel;
    if (! sameListing)
    {
        visibleEntries.clearQuick();
        entriesTaken = 0;
    }
    // Only entries from index entriesTaken on are copied. Each fetched entry counts, whether it
    // passes the filter or not.
    for (const auto& entry : owner.getEntries (entriesTaken))
    {
        ++entriesTaken;
        // Both tests are inclusive: at level 3 only warn, error and higher values are listed.
        if (entry.time >= clearTime && entry.level >= level)
            visibleEntries.add (entry);
    }

    // A new list width invalidates every line break, so all rows are laid out again; otherwise
    // only the new entries get rows.
    layOutRows (! sameListing || content.getRowTextWidth() != rowsWidth);
    rowsClearTime = clearTime;
    rowsLevel = level;

    content.list.updateContent();
    // The newest row goes last, so the list follows the log; an empty list has no row to scroll
    // to.
    if (! rows.empty())
        content.list.scrollToEnsureRowIsOnscreen ((int) rows.size() - 1);
}

float LoggingWindow::rowIndent (const juce::String& rowText) const
{
    // The first " - " is the one getRowText puts after the clock, so a " - " inside the message is
    // not the one found.
    const auto timeEnd = rowText.indexOf (" - ");
    return timeEnd < 0 ? 0.0f : font.getStringWidthFloat (rowText.substring (0, timeEnd + 3));
}

void LoggingWindow::layOutRows (bool fromScratch)
{
    rowsWidth = content.getRowTextWidth();
    if (fromScratch)
        rows.clear();

    // Rows are added in entry order, so the last row's entry shows where to continue.
    const int first = rows.empty() ? 0 : rows.back().entry + 1;
    // Rows that point past the listed entries can't be extended, so all of them are laid out
    // again.
    if (first > visibleEntries.size())
        return layOutRows (true);

    for (int entry = first; entry < visibleEntries.size(); ++entry)
    {
        const auto text = getRowText (visibleEntries.getReference (entry));
        const TextWidths measured (text, font);
        const auto length = measured.length();
        // Before the list has a size rowsWidth is 0 or less, so each message takes one row until a
        // resize lays them out again.
        if (rowsWidth <= 0 || measured.width (0, length) <= (float) rowsWidth)
        {
            rows.push_back ({ entry, 0, length, text, 0.0f });
            continue;
        }

        // Lines as long as fit, broken after a blank where there is one; a line always takes at
        // least one character. Each glyph is measured once, and a line's characters are looked
        // at again only when it breaks at a blank.
        const auto indent = juce::jmin (rowIndent (text), (float) rowsWidth * 0.5f);
        for (int start = 0; start < length;)
        {
            // Lines after the first lose the indent, which is capped at half the width: a width of
            // 400 and an indent of 80 leave 320.
            const auto room = (float) rowsWidth - (start == 0 ? 0.0f : indent);
            int end = start + 1;
            while (end < length && measured.width (start, end + 1) <= room)
                ++end;
            // Only a line that stops before the end looks back for a blank, which stays on the
            // line it ends. A blank at `start` is skipped. If "ab cd" fits only as far as "ab c",
            // the line is "ab " and "cd" follows.
            if (end < length)
                for (int blank = end - 1; blank > start; --blank)
                    if (measured[blank] == ' ')
                    {
                        end = blank + 1;
                        break;
                    }
            // start == 0 marks a message's first line, which is drawn at the left edge.
            rows.push_back ({ entry, start, end, measured.substring (start, end), start == 0 ? 0.0f : indent });
            start = end;
        }
    }
}

juce::String LoggingWindow::getRowText (const Row& row) const
{
    return row.text;
}

juce::String LoggingWindow::getRowText (const Logging::Entry& entry)
{
    const auto seconds = (std::time_t) entry.time;
    std::tm local {};
    ::localtime_r (&seconds, &local);
    // Zeroed, so a failed strftime leaves the time empty; "%T" needs 8 characters and the
    // terminator.
    char clock[16] = {};
    std::strftime (clock, sizeof (clock), "%T", &local);
    return juce::String (clock) + " - " + entry.text;
}

LoggingWindow::RowColours LoggingWindow::getRowColours (int level)
{
    const juce::Colour black (0xff000000), white (0xffffffff);
    switch (level)
    {
        case LogLevel::debug: return { juce::Colour (0xffebfd5a), black };
        case LogLevel::info:  return { juce::Colour (0xff43a047), white };
        case LogLevel::warn:  return { juce::Colour (0xffecbf54), black };
        case LogLevel::error: return { juce::Colour (0xfffc5454), black };
        // A transparent highlight makes paintListBoxItem draw no box behind the text.
        default:              return { juce::Colours::transparentBlack, white }; // "log" and unknown levels
    }
}

juce::File LoggingWindow::getSupportInfoFile() const
{
    // The constructor names the window "Kest logging window", which gives "Kest Support Info.txt".
    return Platform::desktopFolderToSaveIn().getChildFile (getName().replace ("logging window", "Support Info") + ".txt");
}

bool LoggingWindow::saveSupportInfo()
{
    const auto file = getSupportInfoFile();
    const bool saved = replaceWithWindowsText (file, owner.getSupportInfo());
    // Reported through the normal log, so the result shows as a row here and in the log file when
    // one is open.
    if (saved)
        Logging::logMessage ("Support information saved to " + file.getFullPathName(), LogLevel::info);
    else
        Logging::logMessage ("Could not save the support information to " + file.getFullPathName(), LogLevel::error);
    return saved;
}

void LoggingWindow::setVisible (bool shouldBeVisible)
{
    // Set up off the desktop: changing the title bar or resizability of a window on the desktop
    // brings it to the front, which maps it on X11 although it is hidden.
    if (shouldBeVisible && ! isOnDesktop())
        addToDesktop();
    juce::DocumentWindow::setVisible (shouldBeVisible);
    if (! shouldBeVisible && isOnDesktop())
        removeFromDesktop();
}

void LoggingWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    saveState = true;
    refresh(); // shown: lists what was logged while hidden
}

float LoggingWindow::getDesktopScaleFactor() const
{
    // Multiplied with the global scale: 1.5 under a global 2 draws at 3.
    return scale * juce::Desktop::getInstance().getGlobalScaleFactor();
}

void LoggingWindow::closeButtonPressed()
{
    // Only hides; the logger owns the window and getWindow() returns this same one later.
    setVisible (false);
}

//==============================================================================
LoggingWindow::Content::Content (LoggingWindow& windowToUse)
    : window (windowToUse)
{
    list.setModel (this);
    addAndMakeVisible (list);
    addAndMakeVisible (clearButton);
    addAndMakeVisible (saveButton);

    list.setOpaque (true);
    list.setRowHeight (window.fontSize);
    // The outline is transparent but still takes 4 pixels on each side, which getRowTextWidth()
    // subtracts.
    list.setOutlineThickness (4);
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    list.setColour (juce::ListBox::backgroundColourId, listBackground);

    for (auto* button : { &clearButton, &saveButton })
    {
        button->setColour (juce::TextButton::textColourOffId, buttonText);
        button->setColour (juce::TextButton::textColourOnId, buttonText);
    }

    clearButton.onClick = [this] {
        // Entries logged in the same second as the click have a time equal to clearTime and stay
        // listed. refresh() sees the new clear time and rebuilds the list.
        window.clearTime = nowInSeconds();
        window.refresh();
    };
    saveButton.onClick = [this] { window.saveSupportInfo(); };

    window.refresh();
}

void LoggingWindow::Content::paint (juce::Graphics& g)
{
    g.fillAll (listBackground.overlaidWith (juce::Colours::white.withAlpha (0.05f)));
}

void LoggingWindow::Content::resized()
{
    auto area = getLocalBounds();
    // A 40-pixel strip, inset by 5: Clear takes 60 pixels on the left and Save takes 120 on the
    // right, each inset by 2; the list takes the rest.
    auto strip = area.removeFromTop (40).reduced (5);
    clearButton.setBounds (strip.removeFromLeft (60).reduced (2));
    saveButton.setBounds (strip.removeFromRight (120).reduced (2));
    list.setBounds (area);

    // The messages' lines follow the list's width.
    if (getRowTextWidth() != window.rowsWidth)
        window.refresh();
}

int LoggingWindow::Content::getRowTextWidth() const
{
    // The 8 is the 4-pixel margin on each side of a row. A 600-pixel list with an 8-pixel scroll
    // bar gives 600 - 8 - 8 - 8 = 576.
    return list.getWidth() - 2 * list.getOutlineThickness() - list.getViewport()->getScrollBarThickness() - 8;
}

int LoggingWindow::Content::getNumRows()
{
    return (int) window.rows.size();
}

void LoggingWindow::Content::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool)
{
    if (rowNumber < 0 || rowNumber >= getNumRows())
        return;

    const auto& row = window.rows[(size_t) rowNumber];
    const auto& text = row.text;
    // Each line of a wrapped message takes its colour from that message's level.
    const auto colours = getRowColours (window.visibleEntries.getReference (row.entry).level);
    const auto x = row.indent;

    g.setFont (window.font);
    if (! colours.highlight.isTransparent())
    {
        g.setColour (colours.highlight);
        // The box fits the line's text without trailing blanks, plus 8, inset 1.5 top and bottom;
        // on later lines it starts at the indent.
        g.fillRoundedRectangle (x, 1.5f, juce::jmax (0.0f, window.font.getStringWidthFloat (text.trimEnd()) + 8.0f),
                                juce::jmax (0.0f, (float) height - 3.0f), 3.0f);
    }

    g.setColour (colours.text);
    // Drawn 4 pixels inside the box. A line that still overflows ends in an ellipsis.
    g.drawText (text, juce::Rectangle<float> (4.0f + x, 0.0f, juce::jmax (0.0f, (float) width - 8.0f - x), (float) height),
                juce::Justification::centredLeft, true);
}

juce::String LoggingWindow::Content::getNameForRow (int rowNumber)
{
    if (rowNumber < 0 || rowNumber >= getNumRows())
        return {};
    return window.getRowText (window.rows[(size_t) rowNumber]);
}
} // namespace Kest
