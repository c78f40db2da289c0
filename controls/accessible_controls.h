// What screen readers (through Qt's accessibility bridge, AT-SPI on Linux) see of the skinned
// controls: the buttons as buttons, the tile captions and the site link as links, each named
// by its accessible name (else its caption or text), described by its tooltip, with a "press"
// action that clicks it.
#pragma once

// Installs the interfaces once; the controls call it when they are made.
void InstallAccessibleControls();
