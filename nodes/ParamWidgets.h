// ParamWidgets.h: the widget of a declared parameter, derived from its declaration: the label, then
// the field with its unit. Numbers drag (Shift while dragging: a tenth of the step) and take a
// typed value on double-click, always clamped to the declared range; a choice is a combo, a bool a
// checkbox, a colour an editor of 0-255 values, a path a text field with "Open…". A right-click on
// any of them offers "Reset to default".
#pragma once

#include <imgui.h>

#include "core/Kind.h"

namespace nodes
{

struct ParamEvent
{
    bool changed = false;   // the value is another one from this frame on
    bool openFile = false;  // a path's "Open…" was pressed: the caller asks for a file
    ImVec2 rowMin, rowMax;  // where the row was drawn (label and field)
};

// Width of the widest label of the kind's parameters, so that the fields of a node line up.
float paramLabelWidth(const core::KindDecl& kind);

// Draws the parameter's row in the current window and applies what the person did to *value.
ParamEvent paramWidget(const core::ParamDecl& decl, core::ParamValue* value, float labelWidth);

} // namespace nodes
