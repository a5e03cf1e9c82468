// Nothing the server relays goes to ENet as an empty packet.
#include <gtest/gtest.h>

#include "net/packet.h"
#include "support/render_log.h"
#include "sv_net.h"

// A packet without bytes is refused with a warning instead of crashing the server inside ENet;
// the connection carries on.
TEST(ServerHostile, EmptyPacketIsRefusedAndTheServerCarriesOn) {
    // Port 0 lets the system pick a free port; sv_net_port reads it back below.
    ASSERT_EQ(sv_net_open("127.0.0.1", 0), 1);
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    ASSERT_NE(client, nullptr);
    // ENet hosts must share a compressor to read each other's compressed packets, so it is set
    // before connecting.
    enet_host_compress_with_range_coder(client);
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = (enet_uint16)sv_net_port();
    enet_host_connect(client, &address, 1, SV_PROTOCOL_VERSION);
    int joined = -1;
    ENetEvent event;
    std::vector<std::vector<uint8_t>> received;
    // Client and server share this thread, so each turn services both; the handshake needs replies
    // from each side in alternation.
    auto pump = [&](int turns) {
        for (int i = 0; i < turns; i++) {
            while (enet_host_service(client, &event, 2) > 0)
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    // The bytes are copied out because the packet is destroyed right after.
                    received.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                    enet_packet_destroy(event.packet);
                }
            SvNetEvent e = sv_net_poll(2);
            if (e.type == SV_NET_JOIN) joined = e.id;
        }
    };
    pump(200);
    // Id 0 matches bit 0, the 1u that the sends below pass.
    ASSERT_EQ(joined, 0);
    {
        LogCapture log;
        const uint8_t nothing[1] = {0};
        // A valid pointer with length 0 and a null one must each log a warning, hence the count of
        // 2.
        sv_net_send(1u, nothing, 0);
        sv_net_send(1u, nullptr, 0);
        sv_net_flush();
        EXPECT_EQ(log.count("Refused to send an empty packet from the server"), 2) << log.text();
    }
    const uint8_t chat[] = {PACKET_CHAT_MESSAGE, 0, 0, 'h', 'i', 0};
    sv_net_send(1u, chat, sizeof chat);
    sv_net_flush();
    for (int i = 0; i < 100 && received.empty(); i++) pump(1);
    // The list is never cleared, so exactly one entry also shows that neither empty send arrived.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::vector<uint8_t>(chat, chat + sizeof chat));
    enet_host_destroy(client);
    sv_net_close();
}
