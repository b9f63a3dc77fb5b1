// Test support: a listening TCP socket on 127.0.0.1, at a port the system picks, for the test servers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// Opens the socket and listens with backlog; *port receives the port it got. Returns the socket (the caller
// closes it), or -1 when no socket could be made.
inline int LoopbackListener_open(int backlog, uint16_t *port) {
    const int listening = socket(AF_INET, SOCK_STREAM, 0);
    if (listening < 0) {
        return -1;
    }
    int yes = 1;
    setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(listening, backlog);
    socklen_t length = sizeof address;
    getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length);
    *port = ntohs(address.sin_port);
    return listening;
}
