// Small graphs the navigation search tests share: a nav mesh of squares
// each cut along its diagonal, and a terrain patch of open cells.
#pragma once

#include <cstring>
#include <memory>

#include "nav/nav_mesh_graph.h"
#include "nav/terrain_cell_graph.h"

// Square s = row * columns + column of side `size` holds triangle 2s
// (corners (c, r), (c+1, r), (c+1, r+1)) and 2s + 1 (corners (c, r),
// (c+1, r+1), (c, r+1)). Edges carry 16384 x their length as cost and their
// length as width; triangles have no walls, no node cost and the given
// clearance.
inline NavMeshGraphContents GridMeshContents(u32 columns, u32 rows, f32 size = 1.0f, f32 clearance = 8.0f) {
  NavMeshGraphContents c;
  auto vertex = [&](u32 column, u32 row) { return u16(row * (columns + 1) + column); };
  for (u32 row = 0; row <= rows; ++row)
    for (u32 column = 0; column <= columns; ++column) c.vertices.PushBack(vec3(f32(column) * size, 0, f32(row) * size));
  const f32 diagonal = size * 1.41421356f;
  for (u32 s = 0; s < columns * rows; ++s) {
    const u32 column = s % columns, row = s / columns;
    const u16 a = vertex(column, row), b = vertex(column + 1, row), d = vertex(column + 1, row + 1),
              e = vertex(column, row + 1);
    const u16 none = 0xffff;
    NavMeshTriangle lower, upper;
    lower.vertices[0] = a, lower.vertices[1] = b, lower.vertices[2] = d;
    lower.edges[0].neighbour = row > 0 ? u16(2 * (s - columns) + 1) : none;
    lower.edges[1].neighbour = column + 1 < columns ? u16(2 * (s + 1) + 1) : none;
    lower.edges[2].neighbour = u16(2 * s + 1);
    upper.vertices[0] = a, upper.vertices[1] = d, upper.vertices[2] = e;
    upper.edges[0].neighbour = u16(2 * s);
    upper.edges[1].neighbour = row + 1 < rows ? u16(2 * (s + columns)) : none;
    upper.edges[2].neighbour = column > 0 ? u16(2 * (s - 1)) : none;
    for (NavMeshTriangle* t : {&lower, &upper}) {
      for (u32 k = 0; k < 3; ++k) {
        const f32 width = (t == &lower ? k == 2 : k == 0) ? diagonal : size;
        t->edges[k].width = width;
        t->edges[k].cost = s32(width * 16384.0f);
      }
      t->clearance = clearance;
      t->guaranteedClearance = clearance;
      c.triangles.PushBack(*t);
    }
    c.grid.PushBack(u16(c.candidates.Count()));
    c.candidates.PushBack(2);
    c.candidates.PushBack(u16(2 * s));
    c.candidates.PushBack(u16(2 * s + 1));
  }
  c.boundsMin = vec3(0, -10, 0);
  c.boundsMax = vec3(f32(columns) * size, 10, f32(rows) * size);
  c.gridWidth = s32(columns);
  c.gridHeight = s32(rows);
  c.cellSize = size;
  return c;
}

inline std::unique_ptr<NavMeshGraph> GridMesh(u32 columns, u32 rows, f32 size = 1.0f, f32 clearance = 8.0f) {
  auto graph = std::make_unique<NavMeshGraph>();
  graph->Build(GridMeshContents(columns, rows, size, clearance));
  return graph;
}

// A terrain patch at the world origin whose cells all start open (class 29,
// flat).
struct OpenTerrain {
  u8 cells[kTerrainGraphCells];
  TerrainGraph graph{vec3(), cells, 0, 0};

  OpenTerrain() {
    std::memset(cells, 29, sizeof(cells));
    graph.SetCellPosition(0, 0);
  }
  static u32 Cell(u32 column, u32 row) { return row * kTerrainGraphSide + column; }
};
