#pragma once
// A connection to a server as its bytes arrive (id byte first): the map announced by size alone
// (no CRC, no name: 5 bytes), the players already there listed before the game state, the
// server's own messages from an id that is no player, the local player's weapon change told
// back, a death with the respawn time plus one.
inline const char* const MAP_START_SIZE_ONLY = "12 | 00 10 00 00";
inline const char* const LISTED_PLAYERS[] = {
    "09 | 05 01 02 02 | 07 00 00 00 | 10 20 30 | 'Deuce' 00",    // team 1, shotgun, gun, 7 kills
    "09 | 06 00 00 00 | 00 00 00 00 | 10 20 30 | 'Left' 00",     // team 0
    "09 | 07 FF 00 00 | 00 00 00 00 | 10 20 30 | 'Watcher' 00",  // spectator
};
// Player 0 is the local one; capture the flag, teams "Blue Team" and "Red Team", limit 10.
inline const char* const STATE_DATA =
    "0F | 00 | 80 E8 FF | FF 10 00 | 00 10 FF | 'Blue Team' 00 | 'Red Team' 00 00 | 00 | 00 00 0A 00 | 00*48";
inline const char* const WELCOME = "11 | 20 00 | 'Type /help for info & commands' 00";  // id 32: no player
inline const char* const CREATE_LOCAL = "0C | 00 02 00 | 00 00 02 43 00 00 48 43 00 00 20 41 | 'Me' 00";
inline const char* const LATER_JOIN = "09 | 08 00 01 02 | 00 00 00 00 | 10 20 30 | 'Eve' 00";
inline const char* const WEAPON_TOLD_BACK = "1E | 00 01";           // the local player now has the SMG
inline const char* const DEATH_RESPAWN_PLUS_ONE = "10 | 00 05 00 06";  // killed by Deuce, 5 s + 1

