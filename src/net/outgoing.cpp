/*
 * Rejects a zero length before ENet allocates anything, so a null result leaves nothing to free.
 */
#include "net/outgoing.h"

#include "core/log.h"

ENetPacket* outgoing_packet(const void* data, size_t length, const char* sender) {
    if (length == 0) {
        log_warn("Refused to send an empty packet from %s", sender ? sender : "?");
        return nullptr;
    }
    ENetPacket* packet = enet_packet_create(data, length, ENET_PACKET_FLAG_RELIABLE);
    CHECK_ALLOCATION(packet);
    // The caller owns the packet until enet_peer_send accepts it.
    return packet;
}
