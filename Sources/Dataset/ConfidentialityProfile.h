// The Basic Application Level Confidentiality Profile (PS3.15 Annex E,
// Table E.1-1): what becomes of each attribute in a de-identified copy.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ProfileAction
{
  Dummy,   // D: replaced by a dummy value of its VR
  Zero,    // Z: kept, empty
  Remove,  // X
  Keep,    // K
  Clean,   // C: without the Clean options, a dummy value as for D
  Uid      // U: replaced by a UID derived from the original
};

struct ProfileRule
{
  uint16_t group;
  uint16_t element;
  ProfileAction action;
};

// The table's rows, sorted by tag, without the repeating groups and the
// private attributes (see ProfileActionFor).
const ProfileRule* ProfileRules(size_t& count);

// What the profile does with the attribute: every attribute of an odd group
// and every curve (50xx) and overlay (60xx) attribute is removed; an
// attribute the table does not name is kept.
ProfileAction ProfileActionFor(uint16_t group, uint16_t element);

// The standard's edition the table was written from, as the copy names it.
extern const char* const profileEdition;
