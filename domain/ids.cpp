#include "domain/ids.hpp"
