#pragma once

// The module state the pairing service's parts share (private to this folder).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class clOrbisyncSession;
class clsAcceptPairing;

namespace PairingState {

// Runs the function on the main thread later, without waiting.
void Post(std::function<void()> work);

// The session map, under its own lock.
std::mutex& SessionLock();
std::map<std::string, std::shared_ptr<clOrbisyncSession>>& Sessions();

// Under the main lock: the pending pairing, and whether it already accepted an app.
std::recursive_mutex& MainLock();
clsAcceptPairing*& Pending();
bool& PendingAccepted();

}  // namespace PairingState
