#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <sys/types.h>

// The top-level windows that a task bar would show, read from the X display. On a
// Wayland-only or headless session there are none to read.

// Longest window title read, in UTF-16 code units.
inline constexpr int MaxWindowTitleLength = 1024;

struct TTaskbarWindow
{
    QString Title;       // never empty, at most MaxWindowTitleLength characters
    uint32_t Window = 0; // the X window id
    pid_t Pid = 0;       // the client's process as the X server knows it; 0 when it cannot say
};

// Fills AList with the task-bar windows of the display named by DISPLAY: those of the
// window manager's _NET_CLIENT_LIST in its order, or without a (live) window manager the
// mapped children of the root window, bottom to top. A window qualifies when it is shown
// (mapped, or iconified or on another desktop of the window manager), is owned by no
// other window, is not a utility, toolbar, dock, desktop or override-redirect window, is
// not marked to skip the task bar and has a title. The process id comes from the server
// (X-Resource extension, from the client connection's peer credentials), never from a
// property the client sets: a remote client, or a server without the extension, gives 0.
// Returns false with an empty list when there is no display, the connection fails, or
// the server does not answer within a few seconds: a hung X server must not hang a run.
// AServer, when given, learns about the server the list came from.
struct TDisplayServer
{
    bool Local = false;    // reached through a local socket, so the fields below are known
    uid_t Uid = 0;         // the account the server runs under (the socket's peer credentials)
    QByteArray SocketName; // the address its clients connect to; "\0..." for an abstract one
};
bool GetTaskbarWindows(QList<TTaskbarWindow> &AList, TDisplayServer *AServer = nullptr);

// Whether APid holds a connection to the X server whose clients connect to ASocketName:
// one of its sockets has a peer bound to that address. A process that got its number
// after a client ended holds none, whatever the server still remembers of that client.
bool HoldsDisplayConnection(pid_t APid, const QByteArray &ASocketName);

// Whether the X display named by DISPLAY lets this process in: false without DISPLAY,
// when nothing answers there, or when the server refuses the client (root on a desktop
// session whose X server admits only the user).
bool CanOpenXDisplay();
