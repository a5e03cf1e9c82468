#pragma once
// The one way the client and the server turn bytes into an ENet packet. ENet (Debian's 1.3.17)
// crashes the sending process when an empty packet goes out with the range coder on, so an
// empty packet is refused here with a warning, whatever a peer made the caller relay.
#include <enet/enet.h>

#include <cstddef>

// A reliable packet holding a copy of the bytes, or null (with a WARN naming `sender`) when
// there are none. Allocation failure is fatal.
ENetPacket* outgoing_packet(const void* data, size_t length, const char* sender);
