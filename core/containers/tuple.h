// Tuple: a plain record of up to five members, used wherever an array or a
// table needs a compound element (a Name with an int, a shape tagged with a
// Name, keyed colours and times). Pair: two values of one type, the key of
// coordinate-keyed tables (tile coordinates and the like).
//
// Members that are not used are `no_type`, an empty type that takes no room,
// so a Tuple<Name,int> is exactly a Name followed by an int. A tuple has no
// behaviour of its own: construction, copy and destruction are done member
// by member, so a member's own rules apply (a Name member adds and releases
// references). Like every container element, a tuple survives being moved
// by a byte copy when its members do.
//
// Threads: none of its own. Failures: none.
#pragma once

// The member kind of an unused tuple position. Empty, comparable, no room.
struct no_type {
  bool operator==(const no_type&) const { return true; }
};

template <class A, class B = no_type, class C = no_type, class D = no_type,
          class E = no_type>
struct Tuple {
  A a;
  B b;
  C c;
  D d;
  E e;
  bool operator==(const Tuple&) const = default;
};

// The shorter shapes are separate records rather than five members with
// empty ones, because several members of one empty type may not share an
// address and would otherwise take room.
template <class A, class B, class C, class D>
struct Tuple<A, B, C, D, no_type> {
  A a;
  B b;
  C c;
  D d;
  bool operator==(const Tuple&) const = default;
};

template <class A, class B, class C>
struct Tuple<A, B, C, no_type, no_type> {
  A a;
  B b;
  C c;
  bool operator==(const Tuple&) const = default;
};

template <class A, class B>
struct Tuple<A, B, no_type, no_type, no_type> {
  A a;
  B b;
  bool operator==(const Tuple&) const = default;
};

template <class A>
struct Tuple<A, no_type, no_type, no_type, no_type> {
  A a;
  bool operator==(const Tuple&) const = default;
};

template <class T>
struct Pair {
  T a;
  T b;
  bool operator==(const Pair&) const = default;
};

// A tuple or pair moves by a byte copy when each of its members does (the
// primary template lives with the arrays).
template <class T>
struct IsRelocatable;
template <class A, class B, class C, class D, class E>
struct IsRelocatable<Tuple<A, B, C, D, E>> {
  static constexpr bool value = IsRelocatable<A>::value && IsRelocatable<B>::value &&
                                IsRelocatable<C>::value && IsRelocatable<D>::value &&
                                IsRelocatable<E>::value;
};
template <class T>
struct IsRelocatable<Pair<T>> {
  static constexpr bool value = IsRelocatable<T>::value;
};
