#pragma once
// A plain note for tests that need one: every required member set, created 1,
// updated 2, no optional members.

#include <string>

#include "core/records/note.hpp"

namespace tarnix::testing {

inline Note sample_note(std::string id = "n1", std::string body = "b", std::string title = "T") {
  Note note;
  note.id = std::move(id);
  note.title = std::move(title);
  note.body = std::move(body);
  note.created = 1;
  note.updated = 2;
  return note;
}

}  // namespace tarnix::testing
