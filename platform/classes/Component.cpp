/*
 * Keeps a tree of components in which an owner deletes what it owns and passes word of each
 * arrival and departure down the tree. Components join in their constructor and leave through
 * RemoveFromOwner, whichever side starts the deletion.
 */
#include "Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) {
        owner_->InsertComponent(this);
    }
}

TComponent::~TComponent() {
    destroying_ = true;
    // Reverse order of creation: later components may refer to earlier ones.
    while (!components_.empty()) {
        TComponent* last = components_.back();
        last->RemoveFromOwner();
        delete last;
    }
    RemoveFromOwner();
}

void TComponent::RemoveFromOwner() {
    if (owner_) {
        TComponent* owner = owner_;
        // Cleared first, so the second call, from the destructor of a component its owner is
        // deleting, does nothing.
        owner_ = nullptr;
        owner->RemoveComponent(this);
    }
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    // Copy: a handler may free a component and so change the list.
    const std::vector<TComponent*> components = components_;
    for (TComponent* c : components) {
        // Looks the pointer up before using it: an earlier handler may have freed that component.
        if (c != component &&
            std::find(components_.begin(), components_.end(), c) != components_.end()) {
            c->Notification(component, operation);
        }
    }
}

void TComponent::InsertComponent(TComponent* component) {
    components_.push_back(component);
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    components_.erase(std::remove(components_.begin(), components_.end(), component),
                      components_.end());
    Notification(component, opRemove);
}
