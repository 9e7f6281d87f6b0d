// The math library against references doing the same work in the same run:
// mat4::Multiply and mat4::TransformPoint against glm's 4×4 product and
// matrix-vector product (the goal: a ratio of at most 1.25), and
// Frustum::TestSphere and TestBox over 10,000 shapes against the same tests
// written as a plain scalar loop over the six planes (the goal: a ratio of
// at most 1). The "ratio" counter is ours / reference.
#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <random>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/math/bounds.h"
#include "core/math/frustum.h"
#include "core/math/mat4.h"

namespace {

constexpr int kMathBenchMatrices = 1024;
constexpr int kMathBenchShapes = 10000;

struct MatrixSet {
  std::vector<mat4> a, b, out;
  std::vector<glm::mat4> ga, gb, gout;
  std::vector<vec3> points;
  std::vector<vec4> transformed;
  std::vector<glm::vec4> gpoints, gtransformed;

  MatrixSet() {
    std::mt19937 random(17);
    std::uniform_real_distribution<f32> value(-2, 2);
    for (int i = 0; i < kMathBenchMatrices; ++i) {
      mat4 x, y;
      glm::mat4 gx, gy;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          x.m[r][c] = value(random);
          y.m[r][c] = value(random);
          // glm's columns hold our rows, so glm's gy * gx is our x·y.
          gx[r][c] = x.m[r][c];
          gy[r][c] = y.m[r][c];
        }
      a.push_back(x);
      b.push_back(y);
      ga.push_back(gx);
      gb.push_back(gy);
      const vec3 p(value(random), value(random), value(random));
      points.push_back(p);
      gpoints.emplace_back(p.x, p.y, p.z, 1.0f);
    }
    out.resize(kMathBenchMatrices);
    gout.resize(kMathBenchMatrices);
    transformed.resize(kMathBenchMatrices);
    gtransformed.resize(kMathBenchMatrices);
  }
};

void BM_Mat4Multiply_vs_glm(benchmark::State& state) {
  MatrixSet s;
  RunPairedBenchmark(
      state, kMathBenchMatrices,
      [&] {
        for (int i = 0; i < kMathBenchMatrices; ++i) mat4::Multiply(s.out[i], s.a[i], s.b[i]);
        benchmark::ClobberMemory();
      },
      [&] {
        for (int i = 0; i < kMathBenchMatrices; ++i) s.gout[i] = s.gb[i] * s.ga[i];
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_Mat4Multiply_vs_glm)->UseManualTime();

void BM_Mat4TransformPoint_vs_glm(benchmark::State& state) {
  MatrixSet s;
  RunPairedBenchmark(
      state, kMathBenchMatrices,
      [&] {
        for (int i = 0; i < kMathBenchMatrices; ++i) s.transformed[i] = mat4::TransformPoint(s.a[i], s.points[i]);
        benchmark::ClobberMemory();
      },
      [&] {
        for (int i = 0; i < kMathBenchMatrices; ++i) s.gtransformed[i] = s.ga[i] * s.gpoints[i];
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_Mat4TransformPoint_vs_glm)->UseManualTime();

// The same tests as plain loops over the planes, stopping at the first plane
// that rejects.
bool ScalarTestSphere(const Frustum& f, const vec3& c, f32 radius) {
  for (const Plane& p : f.planes)
    if (p.normal.x * c.x + p.normal.y * c.y + p.normal.z * c.z + p.d > radius) return false;
  return true;
}

bool ScalarTestBox(const Frustum& f, const Box3& box) {
  for (const Plane& p : f.planes) {
    const f32 x = p.normal.x >= 0 ? box.min.x : box.max.x;
    const f32 y = p.normal.y >= 0 ? box.min.y : box.max.y;
    const f32 z = p.normal.z >= 0 ? box.min.z : box.max.z;
    if (p.normal.x * x + p.normal.y * y + p.normal.z * z + p.d > 0) return false;
  }
  return true;
}

struct ShapeSet {
  Frustum frustum;
  std::vector<Sphere> spheres;
  std::vector<Box3> boxes;
  std::vector<u8> visible;

  ShapeSet() : visible(kMathBenchShapes) {
    const mat4 view = mat4::LookAt({0, 10, 0}, {30, 0, 40}, {0, 1, 0});
    const mat4 projection = mat4::Perspective(60, 16.0f / 9.0f, 0.5f, 200);
    frustum = Frustum::ComputeCorners(mat4::Inverse(view * projection));
    // Shapes scattered around the camera, about a third of them in view.
    std::mt19937 random(22);
    std::uniform_real_distribution<f32> position(-150, 150), size(0.2f, 4);
    for (int i = 0; i < kMathBenchShapes; ++i) {
      const vec3 c(position(random), position(random) * 0.2f, position(random));
      const f32 r = size(random);
      spheres.push_back({c, r});
      boxes.emplace_back(c - vec3(r, r, r), c + vec3(r, r, r));
    }
  }
};

void BM_FrustumTestSphere_vs_scalar(benchmark::State& state) {
  ShapeSet s;
  RunPairedBenchmark(
      state, kMathBenchShapes,
      [&] {
        for (int i = 0; i < kMathBenchShapes; ++i)
          s.visible[i] = Frustum::TestSphere(s.frustum, s.spheres[i].centre, s.spheres[i].radius);
        benchmark::ClobberMemory();
      },
      [&] {
        for (int i = 0; i < kMathBenchShapes; ++i)
          s.visible[i] = ScalarTestSphere(s.frustum, s.spheres[i].centre, s.spheres[i].radius);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_FrustumTestSphere_vs_scalar)->UseManualTime();

void BM_FrustumTestBox_vs_scalar(benchmark::State& state) {
  ShapeSet s;
  RunPairedBenchmark(
      state, kMathBenchShapes,
      [&] {
        for (int i = 0; i < kMathBenchShapes; ++i) s.visible[i] = Frustum::TestBox(s.frustum, s.boxes[i]);
        benchmark::ClobberMemory();
      },
      [&] {
        for (int i = 0; i < kMathBenchShapes; ++i) s.visible[i] = ScalarTestBox(s.frustum, s.boxes[i]);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_FrustumTestBox_vs_scalar)->UseManualTime();

}  // namespace
