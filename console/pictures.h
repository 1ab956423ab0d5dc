// The console's own pictures, drawn in code: the window icon every window of the console carries
// (the shield of the splash, so that no window shows the toolkit's logo) and the tool bar's
// pictures, which the matching menu entries carry as well.
#pragma once

#include <QIcon>

namespace console {

// What a tool bar picture shows.
enum class Picture {
    Scanner,      // a shield under a magnifying glass: Scanner Administration
    Content,      // a page of text with a red bar across a line: Content Control
    Compression,  // a box held by a clamp: Compression Control
    Messages,     // a sheet with a signature line: Varnholt Messages (disclaimer, warning)
    EicarMail,    // an envelope with a red bug: Send Eicar Virus Test Mail
    DebugMail,    // an envelope with a green arrow: Send Debug Information
    Exit,         // a door with an arrow leaving it: Exit Administration
};

QIcon picture(Picture which);

// The console's window icon.
QIcon console_icon();

// Makes console_icon() the icon of every window the console opens.
void install_console_icon();

}  // namespace console
