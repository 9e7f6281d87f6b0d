// The matrix functions of the graphics library that the math library
// was written against, as plain functions on 16 floats stored row by row
// (m00, m01, ... m33) and quaternions stored (x, y, z, w).
//
// Pure functions, any thread. Output and input may be the same matrix.
#pragma once

// Writes the rotation matrix of the unit quaternion q, rows
// (1 − 2(y² + z²), 2(xy + zw), 2(xz − yw), 0), (2(xy − zw), 1 − 2(x² + z²),
// 2(yz + xw), 0), (2(xz + yw), 2(yz − xw), 1 − 2(x² + y²), 0), (0, 0, 0, 1).
// Returns out.
float* D3DXMatrixRotationQuaternion(float* out, const float* q);

// The general inverse of m into out, and its determinant into `determinant`
// when that is not null. Returns out, or null (out untouched) when the
// determinant is 0.
float* D3DXMatrixInverse(float* out, float* determinant, const float* m);

// The unit quaternion of the rotation in the upper 3×3 of m (the inverse
// of D3DXMatrixRotationQuaternion for a pure rotation), by the trace when
// it is positive, else from the largest diagonal element. The result is
// not normalised. Returns out.
float* D3DXQuaternionRotationMatrix(float* out, const float* m);
