// Model records: masses, springs and hinges held in singly linked lists, and their builders.
//
// Every builder prepends, so a list runs newest first: the simulator numbers masses from the head
// (index 0 is the last mass created), and frames and device tables follow that order.
// Records are plain data allocated one by one; they are never released.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// One point mass (bead).
struct mass_node {
    double mass;      // bead mass, in multiples of the mass per base pair
    double radius;    // collision radius (m)
    double x;         // position (m)
    double y;         // position (m)
    double z;         // position (m)
    double damping;   // damping rate per unit mass; the drag constant is mass * damping
    int color;        // colour group, written after "MassColors" in the output file
    uint64_t index;   // position in the list (0 for the head); set by the simulator object, not add_mass
    mass_node* next;  // next, older record; null at the end
};

// One spring between two masses; the masses are not owned.
struct spring_node {
    double rest_length;      // rest length (m)
    double spring_constant;  // spring constant (N/m)
    double third_value;      // stored per spring, read by no force; 1e100 unless given
    mass_node* mass1;
    mass_node* mass2;
    int color;  // colour setting in force when the spring was read
    spring_node* next;
};

// One hinge (bending element) over three masses; the masses are not owned.
struct hinge_node {
    double hinge_constant;  // in the units the hinge force expects
    mass_node* mass1;
    mass_node* mass2;  // the middle mass of three consecutive chain masses
    mass_node* mass3;
    int color;  // colour setting in force when the hinge was read
    hinge_node* next;
};

// Builders: prepend one record to the list whose head is *list. Return 0 on success, -1 on
// failure (message through perror), and never change the list on failure.
int add_mass(mass_node** list, double mass, double x, double y, double z, int color, double damping,
             double radius);
int add_spring(spring_node** list, double rest_length, double spring_constant, mass_node* mass1,
               mass_node* mass2, double third_value, int color);
int add_hinge(hinge_node** list, double hinge_constant, mass_node* mass1, mass_node* mass2, mass_node* mass3,
              int color);

// Distance between the two positions (m), 0.0 when either pointer is null. The squares are summed
// in the order y, x, z: derived rest lengths and constants depend on the last bits.
double mass_distance(const mass_node* mass1, const mass_node* mass2);

// One entry of the mass name index: a mass's name, kept whole, and its record.
class mass_name_entry {
  public:
    mass_name_entry(const std::string& name, mass_node* node) : name_(name), node_(node) {}
    const std::string& name() const { return name_; }
    mass_node* node() const { return node_; }

  private:
    std::string name_;
    mass_node* node_;
};

// Names of the masses of one structure file, in the order they were read. Lookup is by hash, so
// large models are read in linear time; names compare whole, byte for byte.
class mass_name_index {
  public:
    void add(const std::string& name, mass_node* node);
    size_t size() const { return entries_.size(); }
    const mass_name_entry& operator[](size_t i) const { return entries_[i]; }

  private:
    friend mass_node* find_mass_by_name(const mass_name_index& index, const std::string& name);
    std::vector<mass_name_entry> entries_;
    std::unordered_map<std::string, size_t> position_;  // name -> latest entry with that name
};

// The record of the entry named exactly `name` (the most recently added one if a name was added
// twice), or null when there is none.
mass_node* find_mass_by_name(const mass_name_index& index, const std::string& name);
