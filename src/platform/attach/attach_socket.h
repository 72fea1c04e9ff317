// The node's attach socket: where it lives and what door and client say over it.
//
// The client opens with one byte: 'A' attach, 'F' attach and take over from an attached
// terminal, 'S' the node's status. The door answers one line: "A\n" and then the terminal's
// bytes; "R<why>\n" refused (then it closes); "S<caller>\t<minutes left>\t<0|1 attached>\n"
// (then it closes). An attached client then sends frames: a type byte, a 16-bit length
// (low byte first) and that many bytes: 'K' the terminal's bytes, 'W' its size as columns
// and rows (16 bits each, low byte first). Frames of other types are skipped. When another
// terminal takes the node over, the door's last bytes to the one it drops are
// kTakenOverMark (a string terminals are not shown), then it closes.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>

namespace plat {

inline constexpr char kAttachHello = 'A';
inline constexpr char kAttachForceHello = 'F';
inline constexpr char kStatusHello = 'S';
inline constexpr char kAttachedReply = 'A';
inline constexpr char kRefusedReply = 'R';
inline constexpr char kStatusReply = 'S';
inline constexpr char kKeysFrame = 'K';
inline constexpr char kSizeFrame = 'W';
inline constexpr size_t kFrameHeader = 3;
inline constexpr char kTakenOverMark[] = "\x1b_vurirud:taken-over\x1b\\";

// "vurirud.<node>.sock".
std::string AttachSocketName(int node);

// A socket file in a directory, reachable by name however long the directory's path is:
// the directory is held open, and a path too long for a socket address goes through the
// descriptor's /proc entry instead.
struct SocketPlace {
  int dirFd = -1;
  std::string name;
  std::string path;  // for messages
  sockaddr_un addr{};
  socklen_t addrLen = 0;
};
// Opens the directory; false (errno set) when it cannot be opened.
bool OpenSocketPlace(const std::string& dir, const std::string& name, SocketPlace& place);
void CloseSocketPlace(SocketPlace& place);

// A connected close-on-exec stream socket to place, or -1 (errno set).
int ConnectSocketPlace(const SocketPlace& place);

// The user id of the process at the other end of a connected socket (SO_PEERCRED); false
// when the kernel does not tell.
bool PeerUid(int fd, uid_t& uid);
// "uid <n> (<name>)", or "uid <n>" for an id with no user name.
std::string UserText(uid_t uid);

}  // namespace plat
