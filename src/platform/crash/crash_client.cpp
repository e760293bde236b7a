/*
 * Runs a crash-report client. start checks the options and DSN, builds the transport, prepares the
 * on-disk envelope queue, turns a crash marker left by an earlier run into a fatal event,
 * optionally installs crash handlers and a hang watchdog, and starts a worker thread. capture and
 * reportHang fill an event with an id, defaults, tags and breadcrumbs and push it to the inbox
 * under workMutex_. The worker stores each event as an envelope on disk, then posts the queued
 * envelopes. flush waits on idle_ for a finished round, and close stops the worker, storing
 * leftovers for the next start; tags and breadcrumbs are guarded by a separate scopeMutex_.
 */
#include "platform/crash/crash_client.hpp"

#include "platform/crash/crash_dsn.hpp"
#include "platform/crash/crash_envelope.hpp"
#include "platform/crash/crash_marker.hpp"

#include <sys/utsname.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <utility>

namespace tarnovel::platform {
namespace {

// Two 64-bit draws give 32 hex characters, plus the terminating NUL in a 33-byte buffer; the mutex
// guards the shared generator against concurrent captures.
std::string randomEventId() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(generator()),
                  static_cast<unsigned long long>(generator()));
    return id;
}

// Any of these set, or a nonzero trace rate, makes start refuse with unsupportedOption before
// touching disk.
bool asksForMissingFeatures(const CrashOptions& o) {
    return o.sendDefaultPii || o.enableSwizzling || o.enableAutoPerformanceTracing || o.enableNetworkTracking ||
           o.enableNetworkBreadcrumbs || o.enableFileIOTracing || o.enableCaptureFailedHTTPRequests ||
           o.enableAutoBreadcrumbs || o.tracesSampleRate != 0;
}

CrashEvent fatalEvent(const CrashMarker::Record& record) {
    CrashEvent event;
    event.level = CrashLevel::fatal;
    event.timestamp = record.time;
    event.release = record.release;
    // The marker's signal name, or "crash" when no signal was recorded.
    const std::string name = record.signal > 0 ? CrashMarker::signalName(record.signal) : "crash";
    event.exception = CrashException{name, "Fatal signal " + name, "signal", false,
                                     record.signal > 0 ? std::optional(record.signal) : std::nullopt};
    return event;
}

}  // namespace

CrashClient::StartResult CrashClient::start(CrashOptions options, std::unique_ptr<CrashTransport> transport) {
    if (asksForMissingFeatures(options)) return CrashError::unsupportedOption;
    auto parsed = CrashDsn::parse(options.dsn);
    if (auto* error = std::get_if<CrashError>(&parsed)) return *error;
    // A transport is built from the DSN only when the caller passes none.
    if (!transport) transport = std::make_unique<CurlCrashTransport>(std::get<CrashDsn>(parsed), options.timeouts);
    std::unique_ptr<CrashClient> client(new CrashClient(std::move(options), std::move(transport)));
    if (!client->queue_.prepare()) return CrashError::cannotStore;

    // The marker path rides with the event so storeAll deletes the marker only after the envelope
    // is written.
    if (auto record = CrashMarker::read(client->markerFile_)) {
        client->crashedLastRun_ = true;
        client->inbox_.push_back({client->filled(fatalEvent(*record)), client->markerFile_});
    } else {
        // A marker we could not have written is dropped, so it is not read at every start.
        std::error_code ignored;
        std::filesystem::remove(client->markerFile_, ignored);
    }
    if (client->options_.installCrashHandlers) {
        // When handlers cannot be installed, the unique_ptr destroys the client, whose close joins
        // the worker already... not yet started, so it only resets state.
        if (!CrashMarker::install(client->markerFile_, client->options_.release)) return CrashError::alreadyRunning;
        client->ownsCrashHandlers_ = true;
    }
    // Envelopes left over from earlier runs are sent in the worker's first round.
    client->sendRequested_ = !client->queue_.pending().empty();
    // The worker holds a raw pointer; close joins it before the client is destroyed.
    client->worker_ = std::thread([c = client.get()] { c->run(); });
    if (client->options_.enableAppHangTracking && client->options_.mainThreadPoster) {
        client->watchdog_ = std::make_unique<HangWatchdog>(client->options_.appHangTimeout,
                                                           client->options_.mainThreadPoster,
                                                           [c = client.get()] { c->reportHang(); });
    }
    return client;
}

CrashClient::CrashClient(CrashOptions options, std::unique_ptr<CrashTransport> transport)
    : options_(std::move(options)),
      transport_(std::move(transport)),
      queue_(options_.stateFolder / "envelopes", options_.maxQueuedEnvelopes),
      markerFile_(options_.stateFolder / "crash-marker") {}

CrashClient::~CrashClient() { close(); }

void CrashClient::close() {
    {
        std::lock_guard lock(workMutex_);
        // closed_ makes close run once; later calls return at once.
        if (closed_) return;
        closed_ = true;
        stopping_ = true;
    }
    watchdog_.reset();
    // Aborting the transport makes an in-flight post return, so join does not wait on the network.
    transport_->abort();
    work_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (ownsCrashHandlers_) CrashMarker::uninstall();
    ownsCrashHandlers_ = false;
    // Wakes flush callers, which then see stopping_ and return false.
    idle_.notify_all();
}

bool CrashClient::flush(std::chrono::duration<double> timeout) {
    std::unique_lock lock(workMutex_);
    if (closed_) return false;
    // Forces a round even with nothing new, so success means the queue was sent in a round that
    // began after this call.
    sendRequested_ = true;
    work_.notify_all();
    const bool settled = idle_.wait_for(lock, timeout, [&] {
        return stopping_ || (inbox_.empty() && !busy_ && !sendRequested_);
    });
    // False on timeout, on close, or when the last round hit retryLater.
    return settled && !stopping_ && !lastRoundFailed_;
}

void CrashClient::setTag(const std::string& key, const std::string& value) {
    std::lock_guard lock(scopeMutex_);
    tags_[key] = value;
}

void CrashClient::addBreadcrumb(Breadcrumb breadcrumb) {
    if (breadcrumb.timestamp == CrashClock::time_point{}) breadcrumb.timestamp = now();
    if (options_.beforeBreadcrumb) {
        // The callback runs outside the scope lock, and returning nullopt drops the breadcrumb.
        auto kept = options_.beforeBreadcrumb(std::move(breadcrumb));
        if (!kept) return;
        breadcrumb = std::move(*kept);
    }
    std::lock_guard lock(scopeMutex_);
    if (options_.maxBreadcrumbs == 0) return;
    breadcrumbs_.push_back(std::move(breadcrumb));
    while (breadcrumbs_.size() > options_.maxBreadcrumbs) breadcrumbs_.pop_front();
}

CrashEvent CrashClient::filled(CrashEvent event) const {
    // A new id is drawn on every call, replacing any id the event had.
    event.eventId = options_.makeEventId ? options_.makeEventId() : randomEventId();
    if (event.timestamp == CrashClock::time_point{}) event.timestamp = now();
    if (event.release.empty()) event.release = options_.release;
    if (event.dist.empty()) event.dist = options_.dist;
    if (event.environment.empty()) event.environment = options_.environment;
    // try_emplace keeps values already on the event; contexts and tags only fill gaps.
    for (const auto& [name, values] : options_.contexts) event.contexts.try_emplace(name, values);
    {
        std::lock_guard lock(scopeMutex_);
        for (const auto& [key, value] : tags_) event.tags.try_emplace(key, value);
        if (event.breadcrumbs.empty()) event.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
    }
    return event;
}

void CrashClient::capture(CrashEvent event) {
    // Filled before taking workMutex_, so user callbacks never run under it.
    event = filled(std::move(event));
    {
        std::lock_guard lock(workMutex_);
        // After close, captured events are dropped.
        if (closed_) return;
        inbox_.push_back({std::move(event), {}});
    }
    work_.notify_all();
}

CrashClock::time_point CrashClient::now() const { return options_.clock ? options_.clock() : CrashClock::now(); }

void CrashClient::reportHang() {
    // A timeout of 2.5 s reads as 2500 ms.
    const auto ms = static_cast<long long>(std::llround(options_.appHangTimeout.count() * 1000));
    CrashEvent event;
    event.level = CrashLevel::error;
    event.exception = CrashException{"App Hanging", "App hanging for at least " + std::to_string(ms) + " ms.",
                                     "AppHang", true, std::nullopt};
    capture(std::move(event));
}

void CrashClient::run() {
    std::unique_lock lock(workMutex_);
    while (true) {
        work_.wait(lock, [&] { return stopping_ || !inbox_.empty() || sendRequested_; });
        if (stopping_) break;
        // Swapping out the whole inbox lets capture keep filling a fresh one while the lock is
        // released.
        std::vector<Pending> items = std::exchange(inbox_, {});
        sendRequested_ = false;
        busy_ = true;
        // Disk and network work runs unlocked, so capture and flush are not blocked behind it.
        lock.unlock();
        storeAll(std::move(items));
        const bool failed = !sendQueued();
        lock.lock();
        busy_ = false;
        lastRoundFailed_ = failed;
        idle_.notify_all();
    }
    // Whatever was captured but not yet stored is kept for the next start.
    std::vector<Pending> rest = std::exchange(inbox_, {});
    lock.unlock();
    storeAll(std::move(rest));
}

void CrashClient::storeAll(std::vector<Pending> items) {
    for (Pending& item : items) {
        std::optional<CrashEvent> event = std::move(item.event);
        // beforeSend may drop the event; the marker is still removed below.
        if (options_.beforeSend) event = options_.beforeSend(std::move(*event));
        if (event) queue_.store(event->eventId, CrashEnvelope::encode(*event));
        if (!item.markerToRemove.empty()) EnvelopeQueue::remove(item.markerToRemove);
    }
}

bool CrashClient::sendQueued() {
    for (const auto& file : queue_.pending()) {
        {
            std::lock_guard lock(workMutex_);
            // Checked before each post so close does not wait for the rest of the queue.
            if (stopping_) return false;
        }
        const auto envelope = EnvelopeQueue::read(file);
        // An unreadable envelope is skipped and stays on disk.
        if (!envelope) continue;
        switch (transport_->post(*envelope)) {
            case PostResult::sent:
            // Rejected envelopes are removed too, so they are not retried at every round.
            case PostResult::rejected: EnvelopeQueue::remove(file); break;
            // Stops the round, keeping this and later envelopes, and marks the round as failed.
            case PostResult::retryLater: return false;
        }
    }
    return true;
}

std::map<std::string, CrashValues, std::less<>> CrashClient::systemContexts() {
    std::map<std::string, CrashValues, std::less<>> contexts;
    utsname system{};
    // Without a successful uname, the map stays empty.
    if (::uname(&system) == 0) {
        contexts["os"] = {{"name", std::string("Linux")}, {"kernel_version", std::string(system.release)}};
        contexts["device"] = {{"arch", std::string(system.machine)}};
    }
    return contexts;
}

}  // namespace tarnovel::platform
