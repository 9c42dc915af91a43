#pragma once
// Forms from their sources. A form file holds one FORM element, or a FORMS
// element (no attributes) holding several:
//
//   <FORM ID= INDEX= WIDTH= HEIGHT= [MINWIDTH= MINHEIGHT=] [TOOLTIP=]>
//     <BACKGROUND TYPE= [COLOUR=] [PICTURE=]/>
//     <CONTROL KEY= TYPE= [SUBTYPE=] RECT="left top right bottom"
//              [TRANSPARENT=] [ANCHOR=] [LAYER=] [TOOLTIP=] ...class part...>
//       [<PANEL TYPE= COLOUR= PICTURE=/>]
//       [<TEXT FONT= ALIGN= VALIGN= MARGINS="left right top bottom">text</TEXT>]
//     </CONTROL>
//   </FORM>
//
// INDEX names the "PM" and "FM" index the form's window opens (1 the main
// window, 5000 the dialogs, 8000 the splash): every picture and font the
// form names must be in it, so the resource manager has them all. A minimum
// size makes the form resizable. "\n" in a text stands for a line feed.
//
// Control types are the names the toolkit's start registers (with their
// older names); a sub-type is written as given. Each control's record is the
// common control record followed by its class part:
//   Generic            none
//   Label              FRAME=; PANEL and TEXT
//   Switch             OFFSET="x y" VALUE= TOGGLE= HOVERFRAMES= PRESSEDFRAMES=
//   (switch.dll)       DISABLEDFRAME= LEFTBUTTONONLY= MODE= REPEATINTERVAL=
//                      REPEATDELAY= DOUBLECLICK= LINK=; PANEL and TEXT
//   TextEdit           MULTILINE= READONLY= PASSWORD= SKIPBLANKS=
//                      DISABLEDFRAME=; PANEL and TEXT
//   LevelMonitor       PICTURE= RANGE= OVERLAYFRAMES=
//   (levelMonitor.dll)
//   Selector           PICTURE= MINIMUM= MAXIMUM= STEPS= KNOB= VERTICAL=
//   (selector.dll)     KEYBOARD= DISABLEDFRAME= INPUTMODE= (0 relative,
//                      1 absolute, 2 rotary) SENSITIVITY= HANDLEMARGIN=
//                      ROTARYOFFSET="x y" ENDLESS= FINEFACTOR= DEFAULT=
//                      RESETGESTURE=; PANEL
//   ValueEdit          KIND= (0 float, 1 integer, 2 7-bit, 3 channel,
//                      4 double) MINIMUM= MAXIMUM= FORMAT= EDITABLE=
//                      EMPTYWHENZERO= DRAGMODE= SENSITIVITY= KEYBOARDSTEP=
//                      DISABLEDFRAME=; PANEL and TEXT
//   SubForm            CLASS= FORM= (also "Sorvane.TabSubForm" and
//                      "Sorvane.ScrollableButtons", whose FORM is its bar)
//   ShadeArea          COLOUR= (ARGB; below full alpha tints what is behind);
//   (Shade Area)       layer 4 unless LAYER= says otherwise
//   Scope              COLOUR= SECONDCOLOUR= MODE= (0 line, 1 bars, 2 bars
//   (scope.dll)        and line, 3 centred bars and line); PANEL
//   StackedSubForm     CLASS= (the form id is 0: the owner adds the pages)
//   List               (registered by the application's start) SELECTION=
//                      (0 none, 1 single, 2 multiple) COLUMNGAP= ROWGAP=
//                      ICONGAP= TRACKCOLOUR= (also the list's background)
//                      THUMBCOLOUR= SELECTEDCOLOUR= MARKEDCOLOUR= BANDCOLOUR=
//                      GRID= GRIDCOLOUR= ICONA= ICONB= SORTABLE=
//                      HIGHLIGHTUNDERTEXT=; HEADER and CELLS, each with a
//                      PANEL and a TEXT (the header's and the cells' looks);
//                      columns and rows are the owner's at run time
//   List2              SELECTION= (0 none, 1 single, 2 multiple) COLUMNWIDTH=
//                      COLUMNSPACING= ROWSPACING= ICONGAP= ICON1= ICON2=
//                      SORTABLE= HEADERSHOWN= DRAG= DROPONROWS=
//                      SELECTIONCOLOUR= HIGHLIGHTCOLOUR= BACKGROUNDCOLOUR=
//                      THUMBCOLOUR= TRACKCOLOUR=; HEADER and CELLS, each with
//                      a PANEL and a TEXT; the row height follows the cells'
//                      font; columns and rows are the owner's at run time
//   Selector           with SUBTYPE="Slider" only: the slider's part, PICTURE=
//   (selector.dll)     (knob or handle) MINIMUM= MAXIMUM= DEFAULT= (decimal)
//                      STEPS= KNOB= VERTICAL= KEYBOARD= SENSITIVITY= FINE=
//                      (decimal); PANEL (the background)
// The other registered types are known, but their records are not written
// here: a form that uses one is refused with that reason.

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "cmake/ResourceCompiler/SourceFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ResourceCompiler {

// What a form may refer to.
struct FormCatalogue {
    // The PM index a picture belongs to; 0 for a picture that does not exist.
    std::function<uint32_t(uint32_t pictureId)> pictureIndex;
    std::function<uint32_t(uint32_t fontId)> fontIndex;
};

// The type names the toolkit's start registers, older names included, in
// its order.
const std::vector<std::string>& toolkitControlTypes();

// The FRM record of the form element; `info` receives what it names.
// A fault is a SourceError at the element's line. The sub-form ids it names
// are checked by the caller (they may be forms of other files).
Bytes compileForm(const Element& form, const FormCatalogue& catalogue, FormInfo& info,
                  std::vector<std::pair<uint32_t, const Element*>>& subForms);

} // namespace ResourceCompiler
