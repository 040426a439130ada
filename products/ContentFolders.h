#pragma once

#include "modules/core/ElevatedFileOperations.h"
#include "products/ProductManager.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/** Creates, with administrator rights, the path-variable folders that `verifyContentFolders`
    could not create, checks them all again and reports the result as the action string
    "verifycontent:ok" or "verifycontent:fail: " + the first folder that is still unusable. */
class ProductManager::VerifyContentFolderJob : public juce::ThreadPoolJob
{
public:
    VerifyContentFolderJob (ProductManager& owner, std::unique_ptr<ElevatedFileOperations> batch);
    ~VerifyContentFolderJob() override;

    JobStatus runJob() override;

private:
    ProductManager& productManager;
    std::unique_ptr<ElevatedFileOperations> operations;
};

/** Moves a family's whole content folder into another folder on the task pool, reporting its
    progress as the task MoveContentFolder.

    Each top-level entry is renamed into the target when that is possible (the same file system
    and nothing of that name there yet), and otherwise copied without following links, each
    copied file checked against its source. An entry that fails is logged and the others still
    go; the old folder is deleted only once everything is in the target. A move that failed or
    was stopped puts the renamed entries back, so the old folder stays whole and the family
    keeps it; copies already made stay in the target. */
class ProductManager::MoveContentFolderJob : public juce::ThreadPoolJob
{
public:
    /** Message thread. Stops every download, request and job first. */
    MoveContentFolderJob (ProductManager& owner, const juce::String& familyName, const juce::File& targetFolder);
    ~MoveContentFolderJob() override;

    JobStatus runJob() override;

    /** Called on the worker after each top-level entry has been moved or copied; empty by
        default. Lets a test hold the move in the middle. */
    std::function<void()> afterEntry;

private:
    class ProgressThread;

    /** Moves or copies the old folder's entries into the target; false when one failed or the
        job was asked to stop. Fills `renamed` as it goes. */
    bool transferEntries (const juce::File& old);
    /** Renames the entries moved so far back into the old folder. */
    void putRenamedEntriesBack();

    ProductManager& productManager;
    juce::String family;
    juce::File target;
    std::atomic<juce::int64> total { 0 };
    // {old place, place in the target}, as the file system holds the names
    std::vector<std::pair<std::string, std::string>> renamed;
};
