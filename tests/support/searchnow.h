#pragma once
// A device search started the program's way, on the device runner, and
// waited for by the test with its event loop running: the result text, as
// the search's end tells it on the main thread.
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/appcore.h"

// Calls `start` with the search's end and processes events until it is told.
inline std::string WaitForSearch(const std::function<void(TOVLensController::AppCore::SearchDone)>& start,
                                 int timeoutMs = 120000) {
    auto result = std::make_shared<std::optional<std::string>>();
    start([result](const std::string& r) { *result = r; });
    // A search that never ends gives a text no search returns, so the test's
    // comparison fails and says why.
    if (!QTest::qWaitFor([&] { return result->has_value(); }, timeoutMs)) return "(the search did not end in time)";
    return result->value_or(std::string());
}

// AppCore::SearchWithSettings, waited for.
inline std::string SearchNow(TOVLensController::AppCore& core, const std::vector<std::string>& args,
                             bool manual = false) {
    return WaitForSearch(
        [&](TOVLensController::AppCore::SearchDone done) { core.SearchWithSettings(args, manual, std::move(done)); });
}

// AppCore::Search, waited for.
inline std::string SearchNow(TOVLensController::AppCore& core, const std::vector<std::string>& args,
                             bool extendedBaudRates, const std::optional<std::vector<std::string>>& portsToIgnore) {
    return WaitForSearch([&](TOVLensController::AppCore::SearchDone done) {
        core.Search(args, extendedBaudRates, portsToIgnore, false, std::move(done));
    });
}
