// Sphere collisions through a uniform grid whose entries the host sorts (collision scheme 1).
//
// Cells: cubes of edge e = cellSize.x; the cell of a point is floor(x / e) per axis, clamped to
// [-2^20, 2^20 - 1] (far cells merge at the border, which costs speed, not pairs). Key of a cell:
// bit 63 set, the three coordinates biased by 2^20 in bits 0-20, 21-41 and 42-62: distinct cells
// have distinct keys and no used entry has key 0. hashWeights is not needed for such keys.
// With e <= 0 (no radius above 0) no spheres can touch: each mass gets a cell of its own.
//
// gridHashEntry (24 bytes): ulong key, ulong massIndex, uchar cellType, uchar homeCellType,
// 6 bytes padding. Mass i owns entries k * n + i, k = 0..7. Entry 0 is the home entry (the cell
// holding the centre): cellType = homeCellType = the extension code, sum over axes a of
// (ext_a + 1) * 3^a, where ext_a = +1 / -1 when the bounding box reaches into the next / previous
// cell on that axis, else 0. Entry k > 0 is the cell home + delta with |delta_a| = bit a of k and
// delta_a = ext_a where set: cellType = delta code (same formula), homeCellType = 32 + extension
// code (never equal). Entries the box does not reach get key 0.
//
// calculateHashedGrid(0: int4 hashWeights, 1: float4 cellSize, 2: ulong n,
//                     3: float4 position[n], 4: float boundingRadius[n],
//                     5: gridHashEntry positionHash[8n])
//   item i < n writes mass i's eight entries.
// applyCollisions(0: float kC, 1: ulong n, 2: ulong numCollisionCells,
//                 3: {ulong start, middle, end} collisionCell[], 4: gridHashEntry positionHash[]
//                 (sorted; [start, middle) home entries, [middle, end) others),
//                 5: float massRadius[n], 6: float4 position[n], 7: float4 force[8n])
//   item c < numCollisionCells writes, for each entry of cell c, the force on its mass from the
//   pairs counted in this cell into slot k of that mass (force[8 * mass + k], k as above).
//   Counted: two home entries; a home entry h and another entry o, unless h also reaches o's
//   home cell and that cell is lower (lexicographic z, y, x) than this one, where it is counted.
//   Law: contactForce of sphereContact.h, the same as the brute-force scheme's.
// Items from their count on do nothing.

#include "kernelCommon.h"
#include "sphereContact.h"

#define CELL_BIAS 1048576

typedef struct {
    ulong key;
    ulong massIndex;
    uchar cellType;
    uchar homeCellType;
    uchar padding[6];
} gridHashEntry;

typedef struct {
    ulong start;
    ulong middle;
    ulong end;
} collisionCellRecord;

int cellOf(float x, float e)
{
    float q = floor(x / e);
    if (!(q >= (float)(-CELL_BIAS))) q = (float)(-CELL_BIAS);  // also NaN
    if (q > (float)(CELL_BIAS - 1)) q = (float)(CELL_BIAS - 1);
    return (int)q;
}

ulong cellKey(int3 c)
{
    ulong bx = (ulong)(c.x + CELL_BIAS), by = (ulong)(c.y + CELL_BIAS),
          bz = (ulong)(c.z + CELL_BIAS);
    return 0x8000000000000000UL | bx | (by << 21) | (bz << 42);
}

uchar directionCode(int3 d)
{
    return (uchar)((d.x + 1) + 3 * (d.y + 1) + 9 * (d.z + 1));
}

int3 directionOf(uchar code)
{
    int c = code;
    return (int3)(c % 3 - 1, (c / 3) % 3 - 1, c / 9 - 1);
}

// Extension of a bounding box [x - b, x + b] beyond its home cell h on one axis.
int extensionOf(float x, float b, float e, int h)
{
    if (cellOf(x + b, e) > h) return 1;
    if (cellOf(x - b, e) < h) return -1;
    return 0;
}

kernel void calculateHashedGrid(int4 hashWeights, float4 cellSize, ulong n,
                                global const float4* position, global const float* boundingRadius,
                                global gridHashEntry* positionHash)
{
    size_t i = get_global_id(0);
    if (i >= n) return;
    float e = cellSize.x;
    gridHashEntry entry;
    entry.massIndex = i;
    for (int p = 0; p < 6; ++p) entry.padding[p] = 0;
    if (!(e > 0.0f)) {
        entry.key = 0x8000000000000000UL | (ulong)(i + 1);
        entry.cellType = entry.homeCellType = directionCode((int3)(0));
        positionHash[i] = entry;
        entry.key = 0;
        entry.cellType = 0;
        entry.homeCellType = 32;
        for (int k = 1; k < 8; ++k) positionHash[slotEntry(k, i, n)] = entry;
        return;
    }
    float3 x = position[i].xyz;
    float b = boundingRadius[i];
    int3 home = (int3)(cellOf(x.x, e), cellOf(x.y, e), cellOf(x.z, e));
    int3 ext = (int3)(extensionOf(x.x, b, e, home.x), extensionOf(x.y, b, e, home.y),
                      extensionOf(x.z, b, e, home.z));
    uchar extCode = directionCode(ext);
    for (int k = 0; k < 8; ++k) {
        int3 delta = (int3)((k & 1) ? ext.x : 0, (k & 2) ? ext.y : 0, (k & 4) ? ext.z : 0);
        bool used = (k & 1 ? ext.x != 0 : true) && (k & 2 ? ext.y != 0 : true) &&
                    (k & 4 ? ext.z != 0 : true);
        entry.key = used ? cellKey(home + delta) : 0;
        entry.cellType = k == 0 ? extCode : directionCode(delta);
        entry.homeCellType = k == 0 ? extCode : (uchar)(32 + extCode);
        positionHash[slotEntry(k, i, n)] = entry;
    }
}

// The slot of a non-home entry: bit a set where its delta is non-zero.
int slotOf(uchar cellType)
{
    int3 d = directionOf(cellType);
    return (d.x != 0 ? 1 : 0) | (d.y != 0 ? 2 : 0) | (d.z != 0 ? 4 : 0);
}

// A pair of a home entry (extension code homeExt) and a non-home entry (delta code otherDelta)
// is counted in this cell unless the home mass reaches the other's home cell, this cell minus
// delta, and that cell is the lower one (delta lexicographically positive in z, y, x).
bool countedHere(uchar homeExt, uchar otherDelta)
{
    int3 ext = directionOf(homeExt);
    int3 d = directionOf(otherDelta);
    bool reaches =
        (d.x == 0 || ext.x == -d.x) && (d.y == 0 || ext.y == -d.y) && (d.z == 0 || ext.z == -d.z);
    if (!reaches) return true;
    int first = d.z != 0 ? d.z : (d.y != 0 ? d.y : d.x);
    return first < 0;
}

kernel void applyCollisions(float kC, ulong n, ulong numCollisionCells,
                            global const collisionCellRecord* collisionCell,
                            global const gridHashEntry* positionHash,
                            global const float* massRadius, global const float4* position,
                            global float4* force)
{
    size_t c = get_global_id(0);
    if (c >= numCollisionCells) return;
    collisionCellRecord cell = collisionCell[c];
    for (ulong p = cell.start; p < cell.end; ++p) {
        gridHashEntry a = positionHash[p];
        bool aHome = p < cell.middle;
        float3 xa = position[a.massIndex].xyz;
        float ra = massRadius[a.massIndex];
        float3 f = (float3)(0.0f);
        for (ulong q = cell.start; q < cell.end; ++q) {
            if (q == p) continue;
            bool bHome = q < cell.middle;
            if (!aHome && !bHome) continue;
            gridHashEntry b = positionHash[q];
            if (aHome != bHome) {
                bool counted = aHome ? countedHere(a.cellType, b.cellType)
                                     : countedHere(b.cellType, a.cellType);
                if (!counted) continue;
            }
            f += contactForce(kC, xa, position[b.massIndex].xyz, ra, massRadius[b.massIndex]);
        }
        int slot = aHome ? 0 : slotOf(a.cellType);
        force[8 * a.massIndex + slot] = (float4)(f, 0.0f);
    }
}
