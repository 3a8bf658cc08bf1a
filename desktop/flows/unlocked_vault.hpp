#pragma once
// Pieces every vault flow shares: the PIN-login hand-over slot, the notice
// dialog and the wall clock in milliseconds.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "core/json/value.hpp"
#include "desktop/controller/vault_flow_slots.hpp"

namespace tarnix::desktop {

class Controller;

// What a command body answers: its JSON value, or the text it rejects with.
using FlowReply = std::expected<json::Value, std::string>;

// Drops the record in the PIN hand-over slot (its key zeroed); an empty slot stays empty.
void clear_prompt_slot(Controller& controller);
// Puts a record into the slot, dropping the one there.
void put_prompt_slot(Controller& controller, UnlockedVault vault);
std::optional<UnlockedVault> take_prompt_slot(Controller& controller);

// Milliseconds since 1970 of the wall time; 0 before 1970.
std::uint64_t now_unix_millis(std::chrono::system_clock::time_point now);

}  // namespace tarnix::desktop
