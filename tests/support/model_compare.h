// model_compare: whether two models read from files are the same model.
#pragma once

class TModel;

// Every count, name, index and value of a and b, bit for bit (GoogleTest
// failures, with the mesh in the trace). Normals and GPU state are not
// compared: no file holds them.
void ExpectSameModelBits(const TModel& a, const TModel& b);
