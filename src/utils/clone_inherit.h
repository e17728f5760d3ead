// Class templates that give every level of a polymorphic hierarchy a covariant `clone` (and a
// `Description`), and let a level share a base virtually. They hold no data.
//
//   class SetFunction : public clone_inherit<abstract_method<SetFunction>> { ... };
//   class SubmodularFunction
//       : public clone_inherit<abstract_method<SubmodularFunction>, virtual_inherit_from<SetFunction>> {};
//   class ModularFunction : public clone_inherit<ModularFunction, SubmodularFunction, SupermodularFunction>
//   {};
//
// `clone()` returns a new heap copy of the most-derived object, typed as the level through which
// it is called and owned by the caller; `Clone()` returns the same copy in a std::unique_ptr.
// The virtual work is done by `clone_impl`, whose result is covariant at every level: the class
// deriving from clone_inherit is still incomplete inside it, so it cannot name itself as the
// covariant result of a virtual function.
#ifndef TARNELLA_UTILS_CLONE_INHERIT_H
#define TARNELLA_UTILS_CLONE_INHERIT_H

#include <memory>
#include <string>

namespace tarnella {

// Tag marking the level of T as abstract; never a base, never instantiated.
template <typename T>
class abstract_method {};

// Makes T a virtual (shared) base of the class that lists it.
template <typename T>
class virtual_inherit_from : virtual public T {};

// Concrete level: copies Derived; its own Description is empty unless Derived gives one.
template <typename Derived, typename... Bases>
class clone_inherit : public Bases... {
 public:
  ~clone_inherit() override = default;

  Derived* clone() const { return static_cast<Derived*>(clone_impl()); }
  std::unique_ptr<Derived> Clone() const { return std::unique_ptr<Derived>(clone()); }
  std::string Description() const override { return std::string(); }

 protected:
  clone_inherit* clone_impl() const override { return new Derived(static_cast<const Derived&>(*this)); }
};

// Abstract level with bases: `clone_impl` and `Description` are declared pure again.
template <typename Derived, typename... Bases>
class clone_inherit<abstract_method<Derived>, Bases...> : public Bases... {
 public:
  ~clone_inherit() override = default;

  Derived* clone() const { return static_cast<Derived*>(clone_impl()); }
  std::unique_ptr<Derived> Clone() const { return std::unique_ptr<Derived>(clone()); }
  std::string Description() const override = 0;

 protected:
  clone_inherit* clone_impl() const override = 0;
};

// Root of a hierarchy: the virtual destructor, the pure copy and the pure `Description`.
template <typename Derived>
class clone_inherit<abstract_method<Derived>> {
 public:
  virtual ~clone_inherit() = default;

  Derived* clone() const { return static_cast<Derived*>(clone_impl()); }
  std::unique_ptr<Derived> Clone() const { return std::unique_ptr<Derived>(clone()); }
  virtual std::string Description() const = 0;

 protected:
  virtual clone_inherit* clone_impl() const = 0;
};

}  // namespace tarnella

#endif  // TARNELLA_UTILS_CLONE_INHERIT_H
