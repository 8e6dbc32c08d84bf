/*
 * Finds a storage type's format id at run time by a linear search through a fixed table of
 * type_info references, and answers 0 when no row matches.
 */
#include "audio/sample_traits.h"

CSoundSampleType SampleTypeFromStorageType(const std::type_info& type) {
  struct Entry {
    const std::type_info& type;
    CSoundSampleType id;
  };
  // In C++ char is distinct from signed char, so signed char matches no row and gives 0; so does
  // long, even where it is as wide as int.
  static const Entry kEntries[] = {
      {typeid(char), 1},
      {typeid(short), 2},
      {typeid(Packed24), 3},
      {typeid(Wide24), 4},
      {typeid(int), 5},
      {typeid(float), 6},
      {typeid(double), 7},
      {typeid(unsigned char), 8},
      {typeid(unsigned short), 9},
      {typeid(UnsignedPacked24), 10},
      {typeid(UnsignedWide24), 11},
      {typeid(unsigned int), 12},
      // The swapped storage types answer their unswapped twin's id.
      {typeid(Swapped8Sample), 1},
      {typeid(Swapped16Sample), 2},
      {typeid(SwappedPacked24Sample), 3},
      {typeid(SwappedWide24Sample), 4},
      {typeid(Swapped32Sample), 5},
      {typeid(SwappedFloatSample), 6},
      {typeid(SwappedDoubleSample), 7},
      {typeid(SwappedUnsigned8Sample), 8},
      {typeid(SwappedUnsigned16Sample), 9},
      {typeid(SwappedUnsignedPacked24Sample), 10},
      {typeid(SwappedUnsignedWide24Sample), 11},
      {typeid(SwappedUnsigned32Sample), 12},
      {typeid(Wide25), 25},
      {typeid(SwappedWide25Sample), 26},
  };
  // Compares with type_info's operator== rather than by address, since one type may have several
  // type_info objects in a program.
  for (const Entry& entry : kEntries)
    if (entry.type == type) return entry.id;
  return 0;
}
