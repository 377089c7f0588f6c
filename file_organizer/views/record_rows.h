#pragma once

// The trees have headers of their own; organizer_window.cpp still includes this one.
#include "views/duplicate_tree.h"
#include "views/record_tree.h"
