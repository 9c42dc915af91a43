#pragma once
// The preference tree: which preference pages exist, under which category
// and in which order. Built once at start-up (the second half of
// `initSettingsRegistry`) on the GUI thread; only read afterwards.
//
// The description text has one entry per category: the name, ":", the form
// ids of its pages separated by ",", and ";" (a category without pages is
// written "Name:0;"). The preferences dialog parses it to build its tree.

#include "libs/gp/String.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Appends the category's entry; the ids are read up to the first one below 1
// (callers end the list with 0). Every id written is recorded as placed.
void addPreferenceCategory(const std::string& name, const std::vector<int32_t>& formIds);

// True when the form id was placed in the tree by `addPreferenceCategory`.
bool isPreferencePageRegistered(int32_t formId);

const Hcy::GP::String& preferenceTreeDescription();
const std::set<int32_t>& placedPreferencePages();

// Registers every page factory and adds every category, in tree order.
void buildPreferenceTree();
