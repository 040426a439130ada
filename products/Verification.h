#pragma once

#include "products/ProductManager.h"

#include <vector>

/** Checks a product's files against its file list on `taskPool` and sets its install state. A
    deep verification also has a verification entry in the queue and shows the product as
    Verifying. Another job may construct one and run it in place; it then treats that job's exit
    request as its own.

    The product's file list is held for the whole run. A download or uninstall of the product
    that is queued or running when the verification comes to run goes first: the verification
    then steps aside without judging (the download verifies its product itself), unless it runs
    inside that very download. */
class ProductManager::VerifyJob : public juce::ThreadPoolJob
{
public:
    /** Message thread: takes the product's record now (none for an unknown id, and the job then
        does nothing). */
    VerifyJob (ProductManager& owner, int productId, bool deepScan, bool updateWhenOutdated);
    /** Any thread: verifies a record that the calling job holds, made in catalogue `catalogue`. */
    VerifyJob (ProductManager& owner, product::Instance& product, int catalogue, bool deepScan, bool updateWhenOutdated);
    ~VerifyJob() override;

    JobStatus runJob() override;

    ProductManager& productManager;
    int id;
    bool deep;
    bool updateIfOutdated; // post downloads for what is outdated, when automatic updates are on

    /** The downloads the last run posted, in the order posted (requirements first, then the
        product itself). */
    std::vector<int> downloadsPosted;

private:
    /** True when this job, or the job it runs inside, has been asked to exit. */
    bool exitRequested() const;

    void markVerifying (product::Instance& product, bool inPlace);
    void endQueueState (product::Instance& product, bool inPlace);

    // The product's record as the job was made; records outlive the jobs that hold them, and the
    // job never looks its product up again.
    product::Instance* const record;
    // The catalogue the record belongs to: what the job posts goes into nothing else.
    const int catalogue;
    bool ran = false;
    bool markedVerifying = false; // this verification showed the product as Verifying
};

/** True when the running system is not older than minWin ("7", "8.1", "10", "11", ...). */
bool isOsVersionSupported (const juce::String& minWin);

/** The name under which products list the running system: "5.0", "5.1", "6", "7", "8.0", "8.1",
    "10", "11", or "12" for any other (newer, or not Windows at all). */
juce::String runningSystemVersionName();
