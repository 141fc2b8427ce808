/*
 * Passes if the editor, stepped three times, has an inner context.
 */
#include <gtest/gtest.h>
#include "harness.h"
TEST(Build, EditorRuns) { harness::EditorHost h; h.step(3); EXPECT_NE(h.editor.context().innerContext(), nullptr); }
