/*
 * Holds the accent colours and the two style tables that a card and its menu read, and picks a row
 * by product state. Both lookups use operator[], which inserts an empty row for an unlisted key.
 * References into an unordered_map stay valid as it grows, so a returned row keeps its address,
 * and a card's picture key can compare styles by pointer.
 */
#include "views/StateStyle.h"

// The accent colours come first: the tables below are made from them in this file's start-up.
const juce::Colour AccentColours::green { 0xff01e789 };
const juce::Colour AccentColours::blue { 0xff4284ff };
const juce::Colour AccentColours::pink { 0xffff00bb };
const juce::Colour AccentColours::amber { 0xfffaa020 };
const juce::Colour AccentColours::red { 0xffff662a };

namespace
{
// File-local colours of the rows. They are defined above the tables so that they are made before
// them.
const juce::Colour black { 0xff000000 };
const juce::Colour grey { 0xff666666 };
const juce::Colour dark { 0xff222222 };
const juce::Colour white { 0xffffffff };
const juce::Colour shade { 0xc0000000 };
const juce::Colour brightGreen { 0xff00ff00 };
const juce::Colour brightRed { 0xffff0000 };
} // namespace

// Each row reads: badge text, badge colour, label text, label colour, background, then the
// download, uninstall and verify flags. UpdateAvailable, for one, offers all three actions.
std::unordered_map<int, StateStyle> installStateStyles {
    { product::InstallState::Unknown, { "", black, "unknown", grey, dark, false, false, false } },
    { product::InstallState::NotAvailable, { "", black, "not available", grey, dark, false, false, false } },
    { product::InstallState::NotInstalled, { "", black, "download", AccentColours::green, white, true, false, false } },
    { product::InstallState::Installed, { "", brightGreen, "installed", grey, dark, false, true, true } },
    { product::InstallState::UpdateAvailable, { "outdated", brightRed, "update", AccentColours::green, white, true, true, true } },
    { product::InstallState::Incompatible, { "incompatible", brightRed, "not available", grey, white, false, true, true } },
};

// No queue row offers a menu action.
std::unordered_map<int, StateStyle> downloadStateStyles {
    { product::QueueState::Idle, { "", black, "", grey, dark, false, false, false } },
    { product::QueueState::Verifying, { "", AccentColours::amber, "", AccentColours::amber, shade, false, false, false } },
    { product::QueueState::Deleting, { "", AccentColours::red, "", AccentColours::red, shade, false, false, false } },
    { product::QueueState::Downloading, { "downloading", AccentColours::green, "cancel", AccentColours::red, shade, false, false, false } },
    { product::QueueState::Queued, { "queued", AccentColours::pink, "unqueue", AccentColours::red, shade, false, false, false } },
};

const StateStyle& StateStyle::forProduct (const product::Instance& product)
{
    // An installed product that is queued paints the pink "unqueue" row, not "installed".
    return product.isIdle() ? installStateStyles[product.installState] : downloadStateStyles[product.queueState];
}

const StateStyle& StateStyle::forMenu (const product::Instance& product)
{
    return installStateStyles[product.installState];
}
