/*
 * Builds the linked lists of masses, springs and hinges, and finds masses by name. Springs and
 * hinges store pointers to mass records, so the masses must be added first and stay allocated. The
 * name index likewise points at these records without owning them.
 */
#include "model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A new record at the head of *list, or null after perror(failure) when memory runs out.
template <typename Node>
Node* prepend_node(Node** list, const char* failure) {
    // malloc runs no constructor and leaves the fields indeterminate, so Node must be plain data
    // and each builder must set every field except next, including any added later.
    Node* node = static_cast<Node*>(std::malloc(sizeof(Node)));
    if (!node) {
        std::perror(failure);
        return nullptr;
    }
    // The old head is saved before the head is replaced; in the other order the node would point
    // to itself.
    node->next = *list;
    *list = node;
    return node;
}

}  // namespace

int add_mass(mass_node** list, double mass, double x, double y, double z, int color, double damping,
             double radius) {
    mass_node* node = prepend_node(list, "add_mass (cannot allocate more memory)");
    if (!node) return -1;
    node->mass = mass;
    node->radius = radius;
    node->x = x;
    node->y = y;
    node->z = z;
    node->damping = damping;
    node->color = color;
    node->index = 0;
    return 0;
}

int add_spring(spring_node** list, double rest_length, double spring_constant, mass_node* mass1,
               mass_node* mass2, double third_value, int color) {
    // Checked before the allocation, so a rejected spring never reaches the list.
    if (!mass1 || !mass2) {
        std::perror("add_spring (bad mass)");
        return -1;
    }
    spring_node* node = prepend_node(list, "add_spring (cannot allocate more memory)");
    if (!node) return -1;
    node->rest_length = rest_length;
    node->spring_constant = spring_constant;
    node->third_value = third_value;
    node->mass1 = mass1;
    node->mass2 = mass2;
    node->color = color;
    return 0;
}

int add_hinge(hinge_node** list, double hinge_constant, mass_node* mass1, mass_node* mass2, mass_node* mass3,
              int color) {
    if (!mass1 || !mass2 || !mass3) {
        std::perror("add_hinge (bad mass)");
        return -1;
    }
    hinge_node* node = prepend_node(list, "add_hinge (cannot allocate more memory)");
    if (!node) return -1;
    node->hinge_constant = hinge_constant;
    node->mass1 = mass1;
    node->mass2 = mass2;
    node->mass3 = mass3;
    node->color = color;
    return 0;
}

// Positions (0, 0, 0) and (3, 4, 0) give 5.
double mass_distance(const mass_node* mass1, const mass_node* mass2) {
    if (!mass1 || !mass2) return 0.0;
    double dx = mass1->x - mass2->x;
    double dy = mass1->y - mass2->y;
    double dz = mass1->z - mass2->z;
    return std::sqrt(dy * dy + dx * dx + dz * dz);
}

void mass_name_index::add(const std::string& name, mass_node* node) {
    // The size before the append is the index the new entry will get, so this must come first.
    // Adding A, B, A leaves three entries with A mapped to 2; the first A is still reachable by
    // index.
    position_[name] = entries_.size();
    entries_.emplace_back(name, node);
}

mass_node* find_mass_by_name(const mass_name_index& index, const std::string& name) {
    auto found = index.position_.find(name);
    return found == index.position_.end() ? nullptr : index.entries_[found->second].node();
}
