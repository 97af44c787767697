// A fixture for tests that count heap values beside the process-wide default shader and
// meshes: those live for the whole process once made, so they are made before the count starts.
#pragma once

#include <gtest/gtest.h>

#include "QelTestKit.h"
#include "type/QelMeshPrebuilt.h"
#include "type/QelShader.h"

namespace qeltest {

class SharedGraphicsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QelShader_makeDefaultShader();
        QelMesh_makeQuad();
        QelMesh_makeQuadWithoutNormals();
        QelMesh_makeCube();
        countHeapValuesFromHere();
    }
};

}  // namespace qeltest
