#pragma once
// The map generator: a playable map from a seed, built in the block store. Terrain with hills
// and valleys around a river, water in the bottom layer, colours that show height and material,
// houses, towers and bridges (for digging, destruction and falling structures), and two flat
// open areas for the team bases, west and east. The same seed and size always give the same
// map. Used by the asset tool that writes the default map and by the server's seeded maps;
// small maps make test fixtures.
#include <cstdint>
#include <vector>

#include "world/vxl.h"

// How the map looks. The default map colours its ground in patches of one shade, so that large
// surfaces share one exact colour. Rugged maps are like the ones players make and download: a
// colour of its own for every block, mesas with cliff walls and overhangs cut under their rims;
// they compress about three times less.
enum MapgenStyle { MAPGEN_DEFAULT = 0, MAPGEN_RUGGED = 1 };

// The style named "default" or "rugged"; -1 for any other name.
int mapgen_style_from_name(const char* name);
// The name of a style ("default", "rugged").
const char* mapgen_style_name(MapgenStyle style);

// Where the generator put the two team bases (store coordinates, x and y horizontal): flat
// ground within `base_radius` of each centre, its top block at z = `base_z`.
struct MapgenLayout {
    int base_x[2], base_y[2];
    int base_radius;
    int base_z;
};

// The base areas for a map of this size and seed (what mapgen_generate flattens).
MapgenLayout mapgen_layout(int width, int height, int depth, uint32_t seed);

// Fills `map`, which must be a fresh store made by vxl_create without a document (any size the
// store accepts; features scale with it, and those that do not fit are left out).
void mapgen_generate(VxlMap* map, uint32_t seed, MapgenStyle style = MAPGEN_DEFAULT);

// Generates a map of the given size into a temporary store and encodes it as a VXL document.
void mapgen_document(int width, int height, int depth, uint32_t seed, std::vector<uint8_t>* out,
                     MapgenStyle style = MAPGEN_DEFAULT);
