// Names as long as a server may send them, against the demo's names as the base.
// card_name: painting a product card whose name is 30,000 marks without width and 1,000 "W"
// (61 kB), in the grid's icon view and in the list view.
// log_window_names: 23 log lines "<name>: Files missing: 1" naming products of 200,000-character
// names, as the logger's update hands them to the logging window, hidden (as it is at start) and
// shown; and one 200,000-character message laid out in rows in the shown window.
#include "bench/Bench.h"
#include "bench/QuietStandardError.h"
#include "bench/BulkFamily.h"

#include "modules/core/Logging.h"
#include "modules/core/LoggingWindow.h"
#include "products/Metadata.h"
#include "products/Product.h"
#include "tests/support/ScratchFolder.h"
#include "tests/views/RecordingViewHost.h"
#include "views/IconLoader.h"
#include "views/LookAndFeel.h"
#include "views/ProductCard.h"

namespace
{
// Reads KEST_BENCH_LONG_NAME_ROUNDS and keeps the count between 1 and 20, falling back to the
// given count when the variable is unset; for example "50" gives 20, and text that is not a number
// reads as 0 and so gives 1.
int roundsFromEnvironment (int fallback)
{
    return juce::jlimit (1, 20, juce::SystemStats::getEnvironmentVariable ("KEST_BENCH_LONG_NAME_ROUNDS", juce::String (fallback)).getIntValue());
}

// The character at code point 0x301 takes two bytes in UTF-8, so the name is 30,000 × 2 + 1,000 =
// 61,000 bytes, the 61 kB of the reports.
juce::String hugeCardName()
{
    return juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x301), 30000)
           + juce::String::repeatedString ("W", 1000);
}
} // namespace

KEST_BENCH (card_name)
{
    Kest::Bench::BulkEnvironment env ("kest-bench-card-name");
    GUI_LookAndFeel lookAndFeel;
    // Set as the default before any card is made, so every card paints with it; the inner block
    // destroys the manager, loader, host and cards before the default is reset to nullptr, and
    // lookAndFeel itself outlives that reset.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    {
        ProductManager manager (env.login, env.settings);
        Metadata metadata (manager, env.login);
        GUI_IconLoader loader (manager, metadata);
        Kest::Test::RecordingViewHost host;

        const auto bulk = Kest::Bench::bulkFamily();
        // The normal card keeps the first bulk product as it is, while the huge card copies the
        // second product and changes only its name, so the two cards differ in little but the
        // name's length.
        Kest::Bench::addCachedProduct (manager, bulk[0]);
        auto huge = bulk[1];
        huge.name = hugeCardName().toStdString();
        Kest::Bench::addCachedProduct (manager, huge);

        const char* name = "card_name";
        // The normal name is counted in characters, but the huge one in bytes of its UTF-8
        // std::string.
        Kest::Bench::report (name, "name of the normal card (characters)", (double) manager.getProduct (bulk[0].id).name.length(), "");
        Kest::Bench::report (name, "name of the huge card (bytes)", (double) huge.name.size(), "");

        struct View
        {
            const char* what;
            bool iconView;
            int width, height;
        };
        // The icon view takes the card's own icon-view size; the list view uses the card's list
        // height at an assumed width of 600.
        const View views[] = { { "icon view", true, GUI_ProductCard::iconViewWidth, GUI_ProductCard::iconViewHeight },
                               { "list view", false, 600, GUI_ProductCard::listViewHeight } };
        for (const auto& view : views)
        {
            // A fresh card is built, given its product and sized for each round outside the timed
            // part, so only paintEntireComponent is measured.
            const auto paintOnce = [&] (int id)
            {
                GUI_ProductCard card (manager, host, loader);
                card.setProduct (id, false, view.iconView);
                card.setBounds (0, 0, view.width, view.height);
                juce::Image canvas (juce::Image::ARGB, view.width, view.height, true);
                return Kest::Bench::seconds ([&] {
                    juce::Graphics g (canvas);
                    card.paintEntireComponent (g, true);
                });
            };
            // The huge name runs as ours and the normal name as the peer, so each round's time
            // ratio is huge over normal for the same view.
            const auto paired = Kest::Bench::pairedRounds (roundsFromEnvironment (5), [&] { return paintOnce (huge.id); },
                                                           [&] { return paintOnce (bulk[0].id); });
            const auto label = [&view] (const char* which) { return std::string (which) + ", " + view.what; };
            Kest::Bench::reportSpread (name, label ("paint, 61 kB name"), Kest::Bench::spreadOf (paired.ours, 1000.0), "ms");
            Kest::Bench::reportSpread (name, label ("paint, normal name"), Kest::Bench::spreadOf (paired.peer, 1000.0), "ms");
            Kest::Bench::reportRatioSpread (name, label ("time, 61 kB name / normal name"), Kest::Bench::spreadOf (paired.timeRatios()),
                                            "none: the 61 kB paint within a frame, 16 ms");
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

KEST_BENCH (log_window_names)
{
    const char* name = "log_window_names";
    Kest::Test::ScratchFolder scratch ("kest-bench-log-window");
    // Points KEST_APPDATA_DIR into the scratch folder for as long as appData lives.
    Kest::Test::ScopedEnvironment appData ("KEST_APPDATA_DIR", (scratch / "appdata").getFullPathName());
    Kest::Bench::QuietStandardError quiet;
    constexpr int lines = 23;
    const auto hugeName = juce::String::repeatedString ("Huge name ", 20000); // 200,000 characters

    // The seconds for the lines to be logged and taken by the window as the logger's update does.
    const auto logLines = [&] (const juce::String& productName, bool shown)
    {
        // Deleting the logger before and after each measurement gives every round a new logger and
        // window, so lines from one round never reach the next.
        Kest::Logging::deleteInstance();
        auto* window = Kest::Logging::getInstance()->getWindow ({});
        window->setVisible (shown);
        product::Info product;
        product.name = productName;
        // The timed part covers all 23 logMessage calls and one refresh of the window, hidden or
        // shown.
        const auto seconds = Kest::Bench::seconds ([&] {
            for (int i = 0; i < lines; ++i)
                Kest::Logging::logMessage (product.nameForLog() + ": Files missing: 1", Kest::LogLevel::error);
            window->refresh();
        });
        Kest::Logging::deleteInstance();
        return seconds;
    };
    // All hidden rounds run before any shown ones, and each state is reported with its own spread.
    for (const bool shown : { false, true })
    {
        const auto paired = Kest::Bench::pairedRounds (roundsFromEnvironment (3), [&] { return logLines (hugeName, shown); },
                                                       [&] { return logLines ("Morva Strings", shown); });
        const std::string state = shown ? "window shown" : "window hidden";
        Kest::Bench::reportSpread (name, "23 lines, 200,000-char names, " + state, Kest::Bench::spreadOf (paired.ours, 1000.0), "ms");
        Kest::Bench::reportSpread (name, "23 lines, normal names, " + state, Kest::Bench::spreadOf (paired.peer, 1000.0), "ms");
        Kest::Bench::reportRatioSpread (name, "time, 200,000-char names / normal, " + state, Kest::Bench::spreadOf (paired.timeRatios()),
                                        "none: milliseconds, not seconds");
    }

    // A message as long as such a name, whole (text that reaches the log uncut): its rows.
    const auto layOut = [&] (const juce::String& message)
    {
        Kest::Logging::deleteInstance();
        auto* window = Kest::Logging::getInstance()->getWindow ({});
        window->setVisible (true);
        Kest::Logging::logMessage (message, Kest::LogLevel::info);
        // Only the refresh is timed; the message is logged before the clock starts, so the figure
        // is the window's layout of the message into rows.
        const auto seconds = Kest::Bench::seconds ([&] { window->refresh(); });
        Kest::Logging::deleteInstance();
        return seconds;
    };
    // The peer repeats the same 10-character text 200 times for 2,000 characters, a hundredth of
    // the huge name, so the ratio is near 100 when layout grows linearly and near 100² = 10,000
    // when it grows with the square.
    const auto paired = Kest::Bench::pairedRounds (roundsFromEnvironment (3), [&] { return layOut (hugeName); },
                                                   [&] { return layOut (juce::String::repeatedString ("Huge name ", 200)); });
    Kest::Bench::reportSpread (name, "rows of one 200,000-char message, window shown", Kest::Bench::spreadOf (paired.ours, 1000.0), "ms");
    Kest::Bench::reportSpread (name, "rows of one 2,000-char message, window shown", Kest::Bench::spreadOf (paired.peer, 1000.0), "ms");
    Kest::Bench::reportRatioSpread (name, "time, 200,000 / 2,000 chars (100x the text)", Kest::Bench::spreadOf (paired.timeRatios()),
                                    "about 100 when linear, 10,000 when quadratic");
}
