#pragma once

#include <string>
#include <vector>

enum TOperation { opInsert, opRemove };

// A component belongs to its owner, which frees it with itself. When an owned component goes,
// the owner tells all its components through Notification(component, opRemove).
// Main thread only.
class TComponent {
  public:
    explicit TComponent(TComponent* owner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(index); }

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    // Set while a window description is being loaded or edited, not while the program runs.
    bool Designing() const { return designing_; }
    void SetDesigning(bool designing) { designing_ = designing; }
    bool Destroying() const { return destroying_; }

    // Detaches from the owner, which tells its other components (opRemove). A component whose
    // destructor stops work that others may be using calls it first, while it is still whole;
    // the owner does it before freeing what it owns. Idempotent.
    void RemoveFromOwner();

    // Called on this component when `component` is inserted into or removed from the owner
    // tree; the base passes it on to every owned component.
    virtual void Notification(TComponent* component, TOperation operation);

  private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* owner_;
    std::vector<TComponent*> components_;
    std::string name_;
    int tag_ = 0;
    bool designing_ = false;
    bool destroying_ = false;
};
