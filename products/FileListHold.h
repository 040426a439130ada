#pragma once

#include "products/ProductManager.h"

#include <functional>

/** Holds a product's file list for a job while it lives, so that no new list replaces the file
    records the job walks or writes through. Made on the job's own thread.

    Waiting: a new list that is on its way is applied first; an exclusive hold also waits until
    no other job holds the list (a download, which must not run beside a verification of its
    product). A job that holds the list already (a verification run in place inside the job)
    holds it once more without waiting. */
class ProductManager::FileListHold
{
public:
    /** Waits until the list can be held or `shouldStop` answers true, sleeping until the lists
        change or the job on this thread is asked to stop (ProductManager::waitForFileLists). */
    FileListHold (ProductManager& manager, product::Instance& product, const juce::ThreadPoolJob* job, bool exclusive,
                  const std::function<bool()>& shouldStop);

    struct HandOver
    {
    };
    /** The hand-over form, for a job that has posted a list of its own for the product
        (ProductManager::postFileList with the job): waits, as the other form does, until that
        list has been applied, and holds the list from that moment on, alone, so that the job
        works on its own list and no other. A list that comes later waits for the job's end. */
    FileListHold (ProductManager& manager, product::Instance& product, const juce::ThreadPoolJob* job, HandOver,
                  const std::function<bool()>& shouldStop);
    ~FileListHold();

    FileListHold (const FileListHold&) = delete;
    FileListHold& operator= (const FileListHold&) = delete;

    /** False when the wait was stopped: the list is not held then. */
    bool isHeld() const noexcept { return held; }

    /** Takes the list without waiting, when `mayHold` answers true under the queue lock; false,
        with nothing held, otherwise or when the list cannot be held now. */
    static std::unique_ptr<FileListHold> tryNow (ProductManager& manager, product::Instance& product,
                                                 const juce::ThreadPoolJob* job, const std::function<bool()>& mayHold);

private:
    FileListHold (ProductManager& manager, product::Instance& product, const juce::ThreadPoolJob* job);

    ProductManager& manager;
    product::Instance& product;
    const juce::ThreadPoolJob* const job;
    bool held = false;
};
