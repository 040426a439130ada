/*
 * Gives a product's name its log form and moves a whole catalogue record, base part and queue
 * state alike, from one Instance into another.
 */
#include "products/Product.h"

#include "products/ServerPath.h"

#include <utility>

namespace product
{
juce::String Info::nameForLog() const
{
    return ServerPath::forLog (name);
}

Instance& Instance::operator= (Instance&& other) noexcept
{
    // A self-move returns at once, leaving the record as it is.
    if (this == &other)
        return *this;

    // The Info base is reached by reference, so its fields are moved by name. Numbers and flags
    // are copied, so `other` keeps its own values of them.
    auto& info = static_cast<Info&> (*this);
    auto& otherInfo = static_cast<Info&> (other);
    info.id = otherInfo.id;
    info.inDevelopment = otherInfo.inDevelopment;
    info.isFree = otherInfo.isFree;
    std::swap (info.family, otherInfo.family);
    std::swap (info.category, otherInfo.category);
    info.name.swapWith (otherInfo.name);
    std::swap (info.version, otherInfo.version);
    std::swap (info.minWin, otherInfo.minWin);
    std::swap (info.logoUrl, otherInfo.logoUrl);
    std::swap (info.lastModification, otherInfo.lastModification);
    std::swap (info.purchaseDate, otherInfo.purchaseDate);
    std::swap (info.releaseDate, otherInfo.releaseDate);
    std::swap (info.headerLogoUrl, otherInfo.headerLogoUrl);
    std::swap (info.screenshotUrl, otherInfo.screenshotUrl);
    std::swap (info.description, otherInfo.description);
    std::swap (info.requirements, otherInfo.requirements);
    std::swap (info.parents, otherInfo.parents);

    // Each RelaxedAtomic field is copied by one relaxed load followed by one store; the pair is no
    // single atomic step.
    installState = other.installState;
    queueState = other.queueState;
    fileProgress = other.fileProgress;
    completion = other.completion;
    taskProgress = other.taskProgress;
    visible = other.visible;
    lastProgressTime = other.lastProgressTime;
    std::swap (files, other.files);
    listed = other.listed;
    inBatch = other.inBatch;
    totalLength = other.totalLength;
    entriesNotTaken = other.entriesNotTaken;
    firstEntryNotTaken.swapWith (other.firstEntryNotTaken);
    // std::atomic cannot be assigned from another atomic, so the value is loaded from `other` and
    // stored here.
    fileListBusy.store (other.fileListBusy.load());
    std::swap (fileUrls, other.fileUrls);
    std::swap (wrongContent, other.wrongContent);
    imageRequestPending = other.imageRequestPending;
    iconsReady = other.iconsReady;
    std::swap (icons, other.icons);
    return *this;
}
} // namespace product
