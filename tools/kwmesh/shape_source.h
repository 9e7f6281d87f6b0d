// The sample props' and characters' shapes, read from their descriptions
// in data/MeshSources ("<name>.shape"): a few solids each with one of the
// file's materials, built into one vertex list per material (one subset
// each when kwmesh writes the model).
//
// Description: one statement a line, blanks between words, "#" starts a
// comment; lengths in metres, the model's ground at height 0, its front
// towards -z:
//   mesh <resource name>              the model's name ("Props/Suburbs/...")
//   material <key> <material name>    a material the solids below name by key
//   box <key> cx cy cz hx hy hz       a box: centre and half sizes
//   gable <key> cx cy cz hx hy hz     a pitched roof: eaves at cy - hy around
//                                     the rectangle, ridge along x at cy + hy
//   cylinder <key> x y z r h          an upright cylinder on (x, y, z)
//   cone <key> x y z r h              an upright cone on (x, y, z)
//   sphere <key> cx cy cz rx ry rz    an ellipsoid
// A skinned model names its rig's joint list and hangs its solids on the
// joints' bind-pose places:
//   skeleton <joint list>             below the data folder (kwanim's form)
//   bone <key> <joint> <child> r0 r1  a tapered limb from the joint to its
//                                     child; its end rings are shared half
//                                     and half with the parent and the child
//                                     so that the skin bends at the joints
//   ball <key> <joint> dx dy dz rx ry rz  an ellipsoid at the joint plus d
//   block <key> <joint> dx dy dz hx hy hz a box at the joint plus d
//
// Threads: the calling thread. Failures: false and a reason naming the
// line.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

namespace kwmesh {

struct ShapeVertex {
  f32 position[3];
  f32 normal[3];
  f32 tangent[3];
  f32 uv[2];
  // Skinned models: up to four joints and their weights (summing to 1).
  u8 joints[4];
  f32 weights[4];
};

struct ShapePart {
  std::string material;
  std::vector<ShapeVertex> vertices;
  std::vector<u16> indices;
};

struct Shape {
  std::string name;
  bool skinned = false;
  // Joints of the rig (skinned models): the highest joint index named.
  s32 highestJoint = -1;
  // One part per material, in the order the materials are declared.
  std::vector<ShapePart> parts;
};

// Parses the description; `readFile` gives the bytes of a file below the
// data folder (the skeleton's joint list).
bool ParseShape(const std::string& text, const std::string& dataFolder, Shape* shape, std::string* error);
// Reads "<dataFolder>/MeshSources/<file>.shape".
bool LoadShape(const std::string& dataFolder, const std::string& file, Shape* shape, std::string* error);

}  // namespace kwmesh
