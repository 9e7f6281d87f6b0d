/*
 * Turns a text description of solids into vertex and index lists, one part for each declared
 * material. LoadShape reads the text and hands it to ParseShape, which first puts in the text of
 * the bodies it names and then carries out the statements one line at a time. A solid picks its
 * part by material key, and a Builder appends the geometry to that part. A skeleton statement
 * fills a joint list with bind poses in model space; bones, balls and blocks are placed and
 * weighted by it, so it has to stand before them. The first problem met ends the work with false
 * and a reason.
 */
#include "tools/kwmesh/shape_source.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "platform/file_system.h"

namespace kwmesh {

namespace {

constexpr f32 kShapePi = 3.14159265358979f;
constexpr u32 kRound = 12;   // segments around a prop's round solid
constexpr u32 kLimb = 8;     // segments around a limb
constexpr u32 kBallRings = 6;

// The line is cut at the first '#' wherever it stands, so "box#1" reads as "box". A blank line or
// a pure comment gives no words, which callers check before they look at the first one.
std::vector<std::string> Words(std::string line) {
  const size_t hash = line.find('#');
  if (hash != std::string::npos) line.resize(hash);
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The whole word has to be a number: strtof stops at the first character it cannot use, so "1.5m"
// fails at the m. The finite test refuses "inf", "nan" and values too large for a float, such as
// "1e99". The output is written even when the answer is false.
bool Number(const std::string& word, f32* out) {
  char* end = nullptr;
  *out = std::strtof(word.c_str(), &end);
  return !word.empty() && end != nullptr && *end == '\0' && std::isfinite(*out);
}

bool ReadText(const std::string& path, std::string* text) {
  std::vector<u8> bytes;
  if (!plat::ReadWholeFile(path.c_str(), &bytes)) return false;
  text->assign(bytes.begin(), bytes.end());
  return true;
}

// A joint of the rig in its bind pose, in model space.
struct BindJoint {
  std::string name;
  // Index into the same joint list, -1 for a root. A parent is listed before its children, so this
  // index is lower than the joint's own.
  s32 parent = -1;
  vec3 position;
  quat rotation;
};

// The joint list in kwanim's form: "joint <name> <parent | -> x y z
// [pitch yaw roll]"; the other statements are the rig's business.
bool ReadJoints(const std::string& text, std::vector<BindJoint>* joints, std::string* problem) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> w = Words(line);
    if (w.empty() || w[0] != "joint") continue;
    // Six words are the keyword, the name, the parent and an offset; nine add the three angles.
    if (w.size() != 6 && w.size() != 9) return (*problem = "a joint line wants 3 or 6 numbers"), false;
    BindJoint joint;
    joint.name = w[1];
    if (w[2] != "-")
      for (size_t i = 0; i < joints->size(); ++i)
        if ((*joints)[i].name == w[2]) joint.parent = s32(i);
    // Only joints read so far were searched, so a parent listed after its child counts as unknown.
    if (w[2] != "-" && joint.parent < 0) return (*problem = "joint parent " + w[2] + " unknown"), false;
    // Angles the line leaves out stay 0, which means no turn against the parent.
    f32 v[6] = {};
    for (size_t i = 3; i < w.size(); ++i)
      if (!Number(w[i], &v[i - 3])) return (*problem = "not a number: " + w[i]), false;
    const quat local = quat::FromEulerDegrees(Euler(v[3], v[4], v[5]));
    if (joint.parent < 0) {
      joint.position = vec3(v[0], v[1], v[2]);
      joint.rotation = local;
    } else {
      // The parent's pose is already in model space, so one step is enough. With an unturned
      // parent at (0, 1, 0), an offset of (0, 0.5, 0) puts the child at (0, 1.5, 0).
      const BindJoint& parent = (*joints)[size_t(joint.parent)];
      joint.position = parent.position + quat::Rotate(parent.rotation, vec3(v[0], v[1], v[2]));
      joint.rotation = quat::Multiply(parent.rotation, local);
    }
    joints->push_back(joint);
  }
  // At most 255 joints keep the highest index at 254, which fits the u8 joint numbers of a
  // Binding.
  if (joints->empty() || joints->size() > 255) return (*problem = "the joint list holds no usable rig"), false;
  return true;
}

// Skin weights of one vertex: up to two joints.
struct Binding {
  // The defaults bind a vertex wholly to joint 0; the solids of unskinned models are built with
  // them.
  u8 a = 0, b = 0;
  f32 weightA = 1;
};

// Appends solids to one part and keeps only a reference to it, so no part may be added to the
// shape while a Builder is in use: the list could move its elements.
class Builder {
public:
  explicit Builder(ShapePart& part) : m_part(part) {}

  void Vertex(const vec3& p, const vec3& n, const vec3& t, f32 u, f32 v, const Binding& bind) {
    ShapeVertex vertex{};
    vertex.position[0] = p.x, vertex.position[1] = p.y, vertex.position[2] = p.z;
    vertex.normal[0] = n.x, vertex.normal[1] = n.y, vertex.normal[2] = n.z;
    vertex.tangent[0] = t.x, vertex.tangent[1] = t.y, vertex.tangent[2] = t.z;
    vertex.uv[0] = u, vertex.uv[1] = v;
    vertex.joints[0] = bind.a;
    vertex.weights[0] = bind.weightA;
    // The second joint is filled in only when it carries weight. A rigid vertex keeps zeros there
    // from the initialisation above, and in both cases the weights sum to 1.
    if (bind.weightA < 1.0f) {
      vertex.joints[1] = bind.b;
      vertex.weights[1] = 1.0f - bind.weightA;
    }
    m_part.vertices.push_back(vertex);
  }
  // The index the next vertex will get. Each solid takes it before adding its own vertices,
  // because the part may already hold other solids.
  u32 Next() const { return u32(m_part.vertices.size()); }
  // The solids below list a triangle's corners counter-clockwise seen from
  // outside in world terms (right-handed, (b - a) x (c - a) pointing out);
  // the device's front faces are the other way round in world terms, as the
  // default box's are.
  void Triangle(u32 a, u32 b, u32 c) { m_part.indices.insert(m_part.indices.end(), {u16(a), u16(c), u16(b)}); }
  // a b c d counter-clockwise seen from outside.
  void Quad(u32 a, u32 b, u32 c, u32 d) {
    // The quad is split along the diagonal a-c, and Triangle swaps the last two corners as it
    // stores them: Quad(0, 1, 2, 3) writes 0 2 1, 0 3 2.
    Triangle(a, b, c);
    Triangle(a, c, d);
  }

  // Each face gets four vertices of its own, 24 in all, since corners shared between faces could
  // not hold the separate normals that keep the edges hard.
  void Box(const vec3& c, const vec3& h, const Binding& bind) {
    // Each face: its normal and its u axis; v = u x normal keeps the
    // corners counter-clockwise seen from outside.
    static const f32 kFaces[6][6] = {{1, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, 1}, {0, 1, 0, 1, 0, 0},
                                     {0, -1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 0},  {0, 0, -1, -1, 0, 0}};
    for (const auto& f : kFaces) {
      const vec3 n(f[0], f[1], f[2]), u(f[3], f[4], f[5]);
      // The product is taken as normal cross u. For the +x face, (1, 0, 0) and (0, 0, -1) give v =
      // (0, 1, 0), and u cross v then points back along the normal, which is the order Quad wants.
      const vec3 v = vec3::Cross(n, u);
      const u32 first = Next();
      const vec3 centre = c + vec3(n.x * h.x, n.y * h.y, n.z * h.z);
      const vec3 du(u.x * h.x, u.y * h.y, u.z * h.z), dv(v.x * h.x, v.y * h.y, v.z * h.z);
      Vertex(centre - du - dv, n, u, 0, 1, bind);
      Vertex(centre + du - dv, n, u, 1, 1, bind);
      Vertex(centre + du + dv, n, u, 1, 0, bind);
      Vertex(centre - du + dv, n, u, 0, 0, bind);
      Quad(first, first + 1, first + 2, first + 3);
    }
  }

  void Gable(const vec3& c, const vec3& h, const Binding& bind) {
    // Here h.y is half the roof's whole height, so the ridge is 2 * h.y above the eaves.
    const f32 y0 = c.y - h.y, y1 = c.y + h.y;
    const vec3 front(0, h.y * 2, -h.z), back(0, h.y * 2, h.z);
    // The two slopes: from the eave up to the ridge.
    for (int side = -1; side <= 1; side += 2) {
      const f32 z = c.z + f32(side) * h.z;
      // A slope rises 2 * h.y while it runs h.z inwards, and swapping the two gives its
      // perpendicular. With h.y = 1 and h.z = 2 the normal is (0, 2, 2) before scaling, leaning
      // out at 45 degrees.
      vec3 n(0, h.z, f32(side) * 2 * h.y);
      n.Normalize();
      const u32 first = Next();
      Vertex(vec3(c.x - h.x, y0, z), n, vec3(1, 0, 0), 0, 1, bind);
      Vertex(vec3(c.x + h.x, y0, z), n, vec3(1, 0, 0), 1, 1, bind);
      Vertex(vec3(c.x + h.x, y1, c.z), n, vec3(1, 0, 0), 1, 0, bind);
      Vertex(vec3(c.x - h.x, y1, c.z), n, vec3(1, 0, 0), 0, 0, bind);
      // Both slopes list their corners in the same order along x, so the one towards -z has to be
      // walked backwards to face outwards.
      if (side > 0) Quad(first, first + 1, first + 2, first + 3);
      else Quad(first, first + 3, first + 2, first + 1);
    }
    // The gable ends.
    for (int side = -1; side <= 1; side += 2) {
      const f32 x = c.x + f32(side) * h.x;
      const vec3 n(f32(side), 0, 0);
      const u32 first = Next();
      Vertex(vec3(x, y0, c.z - h.z), n, vec3(0, 0, 1), 0, 1, bind);
      Vertex(vec3(x, y0, c.z + h.z), n, vec3(0, 0, 1), 1, 1, bind);
      Vertex(vec3(x, y1, c.z), n, vec3(0, 0, 1), 0.5f, 0, bind);
      if (side > 0) Triangle(first, first + 2, first + 1);
      else Triangle(first, first + 1, first + 2);
    }
    // Underneath, seen from below.
    const u32 first = Next();
    const vec3 down(0, -1, 0);
    Vertex(vec3(c.x - h.x, y0, c.z - h.z), down, vec3(1, 0, 0), 0, 0, bind);
    Vertex(vec3(c.x + h.x, y0, c.z - h.z), down, vec3(1, 0, 0), 1, 0, bind);
    Vertex(vec3(c.x + h.x, y0, c.z + h.z), down, vec3(1, 0, 0), 1, 1, bind);
    Vertex(vec3(c.x - h.x, y0, c.z + h.z), down, vec3(1, 0, 0), 0, 1, bind);
    Quad(first, first + 1, first + 2, first + 3);
  }

  // A surface of revolution about `axis` through `base`: rings at the
  // given heights along the axis and radii, their normals' axial parts,
  // each ring with its own binding.
  struct Ring {
    // The axial part lies between -1 and 1; Lathe works out the radial part so that the normal has
    // length 1.
    f32 along, radius, normalAlong;
    Binding bind;
  };
  // The axis must have length 1 and there must be at least two rings, as the texture's v divides
  // by their number less one. Rings go in rising order along the axis; the reverse would turn the
  // surface inside out.
  void Lathe(const vec3& base, const vec3& axis, const std::vector<Ring>& rings, u32 segments) {
    // Two directions across the axis.
    const vec3 helper = std::fabs(axis.y) < 0.9f ? vec3(0, 1, 0) : vec3(1, 0, 0);
    // The helper must not be parallel to the axis, or the product would be zero and could not be
    // normalized; hence x replaces y for a nearly upright axis. For the axis (0, 1, 0), across is
    // (0, 0, 1) and other is (1, 0, 0).
    vec3 across = vec3::Cross(helper, axis);
    across.Normalize();
    const vec3 other = vec3::Cross(axis, across);
    const u32 first = Next();
    for (size_t i = 0; i < rings.size(); ++i) {
      const Ring& r = rings[i];
      const f32 radial = std::sqrt(std::fmax(1.0f - r.normalAlong * r.normalAlong, 0.0f));
      // The first vertex of a ring is repeated at its end, 13 vertices for 12 segments, so that u
      // can run to 1 at the seam instead of jumping back to 0.
      for (u32 j = 0; j <= segments; ++j) {
        const f32 phi = 2.0f * kShapePi * f32(j) / f32(segments);
        const vec3 out = across * std::cos(phi) + other * std::sin(phi);
        const vec3 tangent = other * std::cos(phi) - across * std::sin(phi);
        Vertex(base + axis * r.along + out * r.radius, out * radial + axis * r.normalAlong, tangent,
               f32(j) / f32(segments), f32(i) / f32(rings.size() - 1), r.bind);
      }
    }
    for (u32 i = 0; i + 1 < rings.size(); ++i)
      for (u32 j = 0; j < segments; ++j) {
        // A ring takes segments + 1 vertices. With 8 segments, i = 1 and j = 2 give a = first + 11
        // and b = first + 20, straight above it. Where a ring has radius 0, as at a cone's tip,
        // one triangle of the quad covers no area.
        const u32 a = first + i * (segments + 1) + j, b = a + segments + 1;
        Quad(a, a + 1, b + 1, b);
      }
  }
  // A fan around a middle vertex. It adds its own rim instead of using the Lathe's end ring,
  // because the cap's normals point along the axis and the side's do not.
  void Disc(const vec3& centre, const vec3& normal, f32 radius, u32 segments, const Binding& bind) {
    const vec3 helper = std::fabs(normal.y) < 0.9f ? vec3(0, 1, 0) : vec3(1, 0, 0);
    vec3 across = vec3::Cross(helper, normal);
    across.Normalize();
    const vec3 other = vec3::Cross(normal, across);
    const u32 middle = Next();
    Vertex(centre, normal, across, 0.5f, 0.5f, bind);
    for (u32 j = 0; j <= segments; ++j) {
      const f32 phi = 2.0f * kShapePi * f32(j) / f32(segments);
      const f32 c = std::cos(phi), s = std::sin(phi);
      Vertex(centre + (across * c + other * s) * radius, normal, across, 0.5f + 0.5f * c, 0.5f + 0.5f * s, bind);
    }
    for (u32 j = 0; j < segments; ++j) Triangle(middle, middle + 1 + j, middle + 2 + j);
  }
  // Rows run from the top pole down to the bottom one. The vertices of a pole's row share one
  // place but differ in u and tangent.
  void Ellipsoid(const vec3& c, const vec3& r, u32 rings, u32 segments, const Binding& bind) {
    const u32 first = Next();
    for (u32 i = 0; i <= rings; ++i) {
      const f32 theta = kShapePi * f32(i) / f32(rings);
      for (u32 j = 0; j <= segments; ++j) {
        const f32 phi = 2.0f * kShapePi * f32(j) / f32(segments);
        const vec3 unit(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
        // Dividing by the radii gives the true normal of a stretched sphere; the direction from
        // the centre would be wrong unless all radii are equal. With radii (2, 1, 1), the unit
        // point (0.6, 0.8, 0) gives (0.3, 0.8, 0) before scaling, tilted towards the flatter side.
        vec3 n(unit.x / r.x, unit.y / r.y, unit.z / r.z);
        n.Normalize();
        Vertex(c + vec3(unit.x * r.x, unit.y * r.y, unit.z * r.z), n, vec3(-std::sin(phi), 0, std::cos(phi)),
               f32(j) / f32(segments), f32(i) / f32(rings), bind);
      }
    }
    for (u32 i = 0; i < rings; ++i)
      for (u32 j = 0; j < segments; ++j) {
        const u32 a = first + i * (segments + 1) + j, b = a + segments + 1;
        Quad(a, a + 1, b + 1, b);
      }
  }

private:
  ShapePart& m_part;
};

}  // namespace

// The shape is emptied first and filled as lines are read, so after a failure it may hold a
// partial model and only the error text is of use.
bool ParseShape(const std::string& source, const std::string& dataFolder, Shape* shape, std::string* error) {
  *shape = Shape{};
  // "body <file>" takes another description's solids: its lines stand in
  // its place, and its mesh name and material keys give way to the ones
  // this description declared first (so that characters share one body in
  // colours of their own).
  std::string text;
  {
    std::istringstream lines(source);
    std::string line;
    while (std::getline(lines, line)) {
      const std::vector<std::string> w = Words(line);
      // The body's text is added as it stands and not searched again: a body line inside a body
      // reaches the second pass and is refused there as an unknown statement.
      if (w.size() == 2 && w[0] == "body") {
        std::string body;
        if (!ReadText(dataFolder + "/MeshSources/" + w[1] + ".shape", &body))
          return (*error = "cannot read the body " + w[1]), false;
        text += body + "\n";
      } else {
        text += line + "\n";
      }
    }
  }
  // Runs in step with the shape's parts: keys[i] names the material of parts[i], so both grow
  // together.
  std::vector<std::string> keys;
  std::vector<BindJoint> joints;
  auto jointIndex = [&joints](const std::string& name) {
    for (size_t i = 0; i < joints.size(); ++i)
      if (joints[i].name == name) return s32(i);
    return s32(-1);
  };
  std::istringstream lines(text);
  std::string line;
  // The number counts lines after the bodies have been put in, so statements behind a body line
  // are reported with higher numbers than in their own file.
  for (u32 number = 1; std::getline(lines, line); ++number) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) continue;
    // Left empty while all is well. The helpers below set it, and the check at the loop's end
    // turns it into the error.
    std::string problem;
    const std::string& key = w[0];
    // The numbers after the first `skip` words.
    auto numbers = [&](size_t skip, size_t count, f32* out) {
      if (w.size() != skip + count) return (problem = key + " wants " + std::to_string(count) + " numbers"), false;
      for (size_t i = 0; i < count; ++i)
        if (!Number(w[skip + i], &out[i])) return (problem = "not a number: " + w[skip + i]), false;
      return true;
    };
    // The part of the material the solid names.
    auto part = [&]() -> ShapePart* {
      for (size_t i = 0; i < keys.size(); ++i)
        if (w.size() > 1 && keys[i] == w[1]) return &shape->parts[i];
      problem = "no material " + (w.size() > 1 ? w[1] : std::string());
      return nullptr;
    };
    // Also raises the shape's highest joint. A bone may bind to the parent of its joint as well,
    // but that index is always lower, so it needs no count here.
    auto joint = [&](size_t at) -> s32 {
      const s32 j = at < w.size() ? jointIndex(w[at]) : -1;
      if (j < 0) problem = "no joint " + (at < w.size() ? w[at] : std::string());
      else if (j > shape->highestJoint) shape->highestJoint = j;
      return j;
    };
    f32 v[8] = {};
    if (key == "mesh" && w.size() == 2) {
      // The first name wins, so a name given before the body line holds against the body's own.
      if (shape->name.empty()) shape->name = w[1];
    } else if (key == "material" && w.size() == 3) {
      if (std::find(keys.begin(), keys.end(), w[1]) == keys.end()) {
        keys.push_back(w[1]);
        shape->parts.push_back(ShapePart{w[2], {}, {}});
      }
    } else if (key == "skeleton" && w.size() == 2) {
      std::string joined;
      if (!ReadText(dataFolder + "/" + w[1], &joined)) problem = "cannot read " + w[1];
      else if (ReadJoints(joined, &joints, &problem)) shape->skinned = true;
    } else if (key == "box" || key == "gable" || key == "sphere" || key == "cylinder" || key == "cone") {
      ShapePart* p = part();
      const size_t count = key == "cylinder" || key == "cone" ? 5 : 6;
      if (p != nullptr && shape->skinned) problem = key + " has no joint in a skinned model";
      else if (p != nullptr && numbers(2, count, v)) {
        Builder b(*p);
        const Binding rigid;
        // The second vector holds half sizes or radii only for box, gable and sphere; cylinder and
        // cone read radius and height straight from v[3] and v[4].
        const vec3 c(v[0], v[1], v[2]), h(v[3], v[4], v[5]);
        if (key == "box") b.Box(c, h, rigid);
        else if (key == "gable") b.Gable(c, h, rigid);
        else if (key == "sphere") b.Ellipsoid(c, h, kBallRings + 2, kRound, rigid);
        else if (key == "cylinder") {
          b.Lathe(c, vec3(0, 1, 0), {{0, v[3], 0, rigid}, {v[4], v[3], 0, rigid}}, kRound);
          b.Disc(c + vec3(0, v[4], 0), vec3(0, 1, 0), v[3], kRound, rigid);
          b.Disc(c, vec3(0, -1, 0), v[3], kRound, rigid);
        } else {
          // The side leans by the slope of the radius over the height.
          const f32 slope = v[3] / std::sqrt(v[3] * v[3] + v[4] * v[4]);
          // The slope is the axial part of the side's normal. Radius 3 and height 4 give 0.6 along
          // the axis and 0.8 outwards, which is perpendicular to a side going 3 in and 4 up.
          b.Lathe(c, vec3(0, 1, 0), {{0, v[3], slope, rigid}, {v[4], 0, slope, rigid}}, kRound);
          b.Disc(c, vec3(0, -1, 0), v[3], kRound, rigid);
        }
      }
    } else if (key == "bone" || key == "ball" || key == "block") {
      ShapePart* p = part();
      if (p != nullptr && !shape->skinned) problem = key + " wants a skeleton first";
      // The joint is looked up only if material and skeleton were found, so that the first problem
      // is the one reported.
      const s32 j = problem.empty() ? joint(2) : -1;
      if (key == "bone" && j >= 0) {
        const s32 child = joint(3);
        if (child >= 0 && numbers(4, 2, v)) {
          const BindJoint& from = joints[size_t(j)];
          const vec3 start = from.position, end = joints[size_t(child)].position;
          vec3 axis = end - start;
          const f32 length = axis.Length();
          // Written as a negated comparison so that a length that is not a number is refused too,
          // before the axis is divided by it.
          if (!(length > 1e-4f)) {
            problem = "bone " + w[2] + " to " + w[3] + " has no length";
          } else {
            axis = axis / length;
            // The upper end bends half with the parent, the lower half with
            // the child; the middle follows the joint alone.
            // (Not with the rig's root, which stays on the ground while the
            // body moves.)
            const bool shared = from.parent >= 0 && joints[size_t(from.parent)].parent >= 0;
            // In a chain root 0, pelvis 1, thigh 2, the bone from 2 shares its top half and half
            // with 1, while the bone from 1 stays wholly on joint 1 because its parent is the
            // root.
            const Binding top{u8(j), u8(shared ? from.parent : j), shared ? 0.5f : 1.0f};
            const Binding middle{u8(j), u8(j), 1.0f};
            // This matches the top ring of the bone that starts at the child, which mixes the same
            // two joints half and half, so both rings move together when the joint bends.
            const Binding bottom{u8(j), u8(child), 0.5f};
            Builder b(*p);
            b.Lathe(start, axis,
                    {{0, v[0], 0, top}, {length * 0.5f, (v[0] + v[1]) * 0.5f, 0, middle}, {length, v[1], 0, bottom}},
                    kLimb);
            // The caps use the bindings of the rings they close; with others they would come away
            // from the limb as it bends.
            b.Disc(start, axis * -1.0f, v[0], kLimb, top);
            b.Disc(end, axis, v[1], kLimb, bottom);
          }
        }
      } else if (j >= 0 && numbers(3, 6, v)) {
        Builder b(*p);
        const Binding rigid{u8(j), u8(j), 1.0f};
        // The offset is added in model space and is not turned by the joint's bind rotation, so
        // the solid stays aligned with the model's axes.
        const vec3 c = joints[size_t(j)].position + vec3(v[0], v[1], v[2]), h(v[3], v[4], v[5]);
        if (key == "ball") b.Ellipsoid(c, h, kBallRings, kLimb, rigid);
        else b.Box(c, h, rigid);
      }
    } else {
      problem = "unknown statement " + key;
    }
    if (!problem.empty()) {
      *error = "line " + std::to_string(number) + ": " + problem;
      return false;
    }
  }
  if (shape->name.empty()) return (*error = "no mesh name"), false;
  for (const ShapePart& p : shape->parts) {
    // A material that is declared but used by no solid is an error, including one that came in
    // with a body.
    if (p.vertices.empty()) return (*error = "material " + p.material + " has no solid"), false;
    // Indices are stored as u16. Builder narrows them without a check, so a part that grew too
    // large is turned away here.
    if (p.vertices.size() > 65535) return (*error = "material " + p.material + " has too many vertices"), false;
  }
  if (shape->parts.empty()) return (*error = "no solids"), false;
  return true;
}

bool LoadShape(const std::string& dataFolder, const std::string& file, Shape* shape, std::string* error) {
  const std::string path = dataFolder + "/MeshSources/" + file + ".shape";
  std::string text;
  if (!ReadText(path, &text)) return (*error = "cannot read " + path), false;
  if (!ParseShape(text, dataFolder, shape, error)) return (*error = path + ": " + *error), false;
  return true;
}

}  // namespace kwmesh
