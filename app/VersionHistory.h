#pragma once

#include "modules/widgets/dialogs/MarkdownViewerComponent.h"
#include "modules/widgets/dialogs/ModalDialog.h"

#include <memory>

/** The version-history viewer's style: white text, blue first-level headings, Inter at 16 px
    from the look and feel of `component` (the framework's font under any other), rounded. */
Kest::MarkdownViewerComponent::Style versionHistoryStyle (juce::Component& component);

/** "Version History" with the markdown in a viewer of that style, an "OK" button, and a layout
    that sizes the viewer to (width - 400) x (height - 400) of `sizeSource` whenever the dialog
    lays itself out. */
std::unique_ptr<Kest::ModalDialog> makeVersionHistoryDialog (const juce::String& markdown,
                                                             const Kest::MarkdownViewerComponent::Style& style,
                                                             juce::Component& sizeSource);

/** "Error": "Can not connect to *" + the account server's host + "*." with an "OK" button. */
std::unique_ptr<Kest::ModalDialog> makeConnectionErrorDialog();
