/*
 * Checks the text form of vectors, quaternions, matrices, ranges, pairs and bounding shapes in
 * both directions. Writing goes through Written, which hands a fresh output stream to a lambda and
 * returns the text for comparison; reading puts an input stream over a text, calls the reader and
 * then asks HasErrors. Values that may lack their own brackets are read inside a list, opened with
 * BeginList before the read. The fixture listens to the log while a test runs, because malformed
 * texts are expected to report.
 */
#include "core/math/math_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log/log.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"

namespace {

// Keeps the reader's expected complaints off the console and counts them.
class MathText : public ::testing::Test {
protected:
  // The fixture is passed as the context so that the static callback can reach its counter.
  // TearDown has to remove the same pair, or the log would keep a pointer to a destroyed fixture.
  void SetUp() override { ASSERT_TRUE(Log::AddListener(&Swallow, this)); }
  void TearDown() override { Log::RemoveListener(this, &Swallow); }
  static void Swallow(void* context, int, int, const char*) { ++static_cast<MathText*>(context)->reports; }

  // Takes the writer as a callable, so one helper serves all the Write functions. The returned
  // std::string owns its characters and so outlives both the stream and the temporary from
  // CopyText.
  template <class Write>
  static std::string Written(Write write) {
    TextOutputDataStream out;
    write(out);
    return out.CopyText().CStr();
  }

  int reports = 0;
};

TEST_F(MathText, VectorsAndMatricesWriteAsTuplesAndReadBack) {
  // 1.5, -2 and 0.125 are exact in binary, so the text is short and the value read back can be
  // compared with plain equality.
  const vec3 v(1.5f, -2, 0.125f);
  EXPECT_EQ(Written([&](OutputDataStream& out) { WriteVec3(out, v); }), "<1.5,-2,0.125>");
  EXPECT_EQ(Written([&](OutputDataStream& out) { WriteVec2(out, vec2(3, 4)); }), "<3,4>");
  EXPECT_EQ(Written([&](OutputDataStream& out) { WriteVec4(out, quat(0, 0, 0, 1)); }), "<0,0,0,1>");

  vec3 back;
  TextInputDataStream in("<1.5,-2,0.125>");
  ReadVec3(in, back);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(back, v);

  // A 30° turn puts values such as cos 30° = 0.8660254 into the matrix, which have no short exact
  // decimal form. The elements are therefore compared with EXPECT_FLOAT_EQ, not bit for bit.
  const mat4 m = mat4::FromQuatPosition(quat::FromAxisAngle({{0, 1, 0}, 30}), {1, 2, 3});
  const std::string text = Written([&](OutputDataStream& out) { WriteMat4(out, m); });
  EXPECT_EQ(text.front(), '<');
  EXPECT_EQ(text.back(), '>');
  // Starts at zero so that an element the reader skipped would show, for example the 1 at m[3][3].
  mat4 read = mat4::Zero();
  TextInputDataStream matrixIn(text.c_str());
  ReadMat4(matrixIn, read);
  EXPECT_FALSE(matrixIn.HasErrors());
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(read.m[i][j], m.m[i][j]);

  vec4 v4;
  TextInputDataStream in4("<1,2,3,4>");
  ReadVec4(in4, v4);
  EXPECT_EQ(v4, vec4(1, 2, 3, 4));
  quat q;
  TextInputDataStream inq("<0,1,0,0>");
  ReadVec4(inq, q);
  EXPECT_EQ(q, quat(0, 1, 0, 0));
}

TEST_F(MathText, AMissingComponentOrBracketIsACountedError) {
  struct Case {
    const char* text;
    vec3 value;
  } cases[] = {
      {"<1,2>", {1, 2, 0}},
      {"< 1 >", {1, 0, 0}},
      {"1,2,3", {1, 0, 0}},    // no "<": the rest is not a tuple
      {"<1,2,3", {1, 2, 3}},   // no ">"
  };
  for (const Case& c : cases) {
    // The 9s show that a missing component is set to 0 and not left alone: "<1,2>" must give (1,
    // 2, 0), not (1, 2, 9).
    vec3 v(9, 9, 9);
    TextInputDataStream in(c.text);
    ReadVec3(in, v);
    EXPECT_TRUE(in.HasErrors()) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // A bad number is the reader's warning, not an error: it reads as 0.
  vec3 v;
  // The reader steps over the bad "x" and goes on, so the 3 still lands in z.
  TextInputDataStream in("<1,x,3>");
  ReadVec3(in, v);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(v, vec3(1, 0, 3));
  mat4 m;
  TextInputDataStream shortMatrix("<1,2,3>");
  ReadMat4(shortMatrix, m);
  EXPECT_TRUE(shortMatrix.HasErrors());
  // A lower bound keeps the test independent of how many messages one malformed text produces.
  EXPECT_GT(reports, 0);
}

TEST_F(MathText, RangesAndPairsAcceptMissingBrackets) {
  // Without brackets the values stand where the enclosing structure
  // separates values with ",", such as a list.
  for (const char* text : {"[<0.5,2>]", "[0.5,2]"}) {
    Range<f32> r;
    TextInputDataStream in(text);
    in.BeginList();
    ReadRange(in, r);
    in.EndList();
    EXPECT_FALSE(in.HasErrors()) << text;
    EXPECT_EQ(r.min, 0.5f) << text;
    EXPECT_EQ(r.max, 2.0f) << text;
  }
  Range<s32> ri;
  // The bounds are stored in the order read and are not sorted, so min = 3 may exceed max = -4.
  TextInputDataStream inRange("[3,-4]");
  inRange.BeginList();
  ReadRange(inRange, ri);
  EXPECT_FALSE(inRange.HasErrors());
  EXPECT_EQ(ri.min, 3);
  EXPECT_EQ(ri.max, -4);
  Pair<s32> p;
  TextInputDataStream inPair("<7,8>");
  ReadPair(inPair, p);
  EXPECT_EQ(p.a, 7);
  EXPECT_EQ(p.b, 8);
  EXPECT_EQ(Written([&](OutputDataStream& out) { WriteRange(out, Range<f32>{0.5f, 2}); }), "<0.5,2>");
  EXPECT_EQ(Written([&](OutputDataStream& out) { WritePair(out, Pair<s32>{-1, 9}); }), "<-1,9>");
  EXPECT_EQ(Written([&](OutputDataStream& out) { WriteRange(out, Range<s32>{1, 2}); }), "<1,2>");
}

TEST_F(MathText, CapsulesReadWithOrWithoutOuterBrackets) {
  // Both texts have "<" right after "[", so one character does not settle which form it is: "<<1"
  // is the capsule's bracket and then point a, "<1" is point a alone.
  for (const char* text : {"[<<1,2,3>,<4,5,6>,0.5>]", "[<1,2,3>,<4,5,6>,0.5]"}) {
    Capsule c;
    TextInputDataStream in(text);
    in.BeginList();
    ReadCapsule(in, c);
    in.EndList();
    EXPECT_FALSE(in.HasErrors()) << text;
    EXPECT_EQ(c.a, vec3(1, 2, 3));
    EXPECT_EQ(c.b, vec3(4, 5, 6));
    EXPECT_EQ(c.radius, 0.5f);
  }
}

TEST_F(MathText, OrientedBoxesReadFromABlock) {
  // The matrix is sixteen numbers row by row, so 5,6,7 in the last row is the translation. A word
  // before the brace is accepted.
  for (const char* text : {"{<1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1>;<1,2,3>;}",
                           "Box{<1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1>;<1,2,3>;}"}) {
    OrientedBox3 box;
    TextInputDataStream in(text);
    ReadOrientedBox3(in, box);
    EXPECT_FALSE(in.HasErrors()) << text;
    EXPECT_EQ(box.transform.Row3(3), vec3(5, 6, 7));
    EXPECT_EQ(box.halfExtents, vec3(1, 2, 3));
  }
}

TEST_F(MathText, ShapesWriteTheirOuterBracketsAndReadWithOrWithoutThem) {
  for (const char* text : {"[<<1,2,3>,<4,5,6>>]", "[<1,2,3>,<4,5,6>]"}) {
    Box3 box;
    TextInputDataStream in(text);
    in.BeginList();
    ReadBox3(in, box);
    in.EndList();
    EXPECT_FALSE(in.HasErrors()) << text;
    EXPECT_EQ(box.min, vec3(1, 2, 3)) << text;
    EXPECT_EQ(box.max, vec3(4, 5, 6)) << text;
  }
  for (const char* text : {"[<<1,2,3>,4>]", "[<1,2,3>,4]"}) {
    Sphere sphere;
    TextInputDataStream in(text);
    in.BeginList();
    ReadSphere(in, sphere);
    in.EndList();
    EXPECT_FALSE(in.HasErrors()) << text;
    EXPECT_EQ(sphere.centre, vec3(1, 2, 3)) << text;
    EXPECT_EQ(sphere.radius, 4.0f) << text;
  }
  // The point's own brackets are not optional.
  Sphere sphere;
  TextInputDataStream bare("[1,2,3,4]");
  bare.BeginList();
  ReadSphere(bare, sphere);
  EXPECT_TRUE(bare.HasErrors());

  EXPECT_EQ(Written([&](OutputDataStream& out) { WriteBox3(out, Box3(vec3(0, 0, 0), vec3(1, 2, 3))); }),
            "<<0,0,0>,<1,2,3>>");
  Sphere unit;
  unit.radius = 2;
  EXPECT_EQ(Written([&](OutputDataStream& out) { WriteSphere(out, unit); }), "<<0,0,0>,2>");
  Capsule capsule;
  capsule.b = vec3(0, 1, 0);
  capsule.radius = 0.5f;
  EXPECT_EQ(Written([&](OutputDataStream& out) { WriteCapsule(out, capsule); }), "<<0,0,0>,<0,1,0>,0.5>");
  OrientedBox3 box{mat4::Identity(), vec3(1, 2, 3)};
  const std::string text = Written([&](OutputDataStream& out) { WriteOrientedBox3(out, box); });
  EXPECT_EQ(text, "{<1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1>;<1,2,3>;}");
  // With a zero matrix to start from, the 1 checked at m[3][3] can only come from the sixteenth
  // number of the text.
  OrientedBox3 back{mat4::Zero(), vec3()};
  TextInputDataStream in(text.c_str());
  ReadOrientedBox3(in, back);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(back.halfExtents, vec3(1, 2, 3));
  EXPECT_EQ(back.transform.m[3][3], 1.0f);
}

}  // namespace
