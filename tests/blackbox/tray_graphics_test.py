"""The tray's graphics choice, window frame and backdrop as --diagnose reports them, over a table of
simulated machines: which Direct3D 11 device comes up, what the environment or --gfx= forces, what the
compositor allows, and which corners the build draws. Each run has its own home on Qt's off-screen
platform and starts no server."""
import unittest

import vytest

NO_D3D11 = {"faults": {"d3d11.dll": {"missing": True}}}
E_FAIL = -2147467259


def report(machine=None, args=(), env=None):
    """The tray's build report lines for one run of --diagnose on the machine."""
    with vytest.TrayHome() as home:
        home.edit_machine(lambda m: m.update(machine or {}))
        code, _, err = home.run("--diagnose", *args, env=env)
        if code != 0:
            raise AssertionError("--diagnose ended with %d: %s" % (code, err))
        return err.splitlines()


class GraphicsChoiceTest(unittest.TestCase):
    ROWS = [
        ("no d3d11", NO_D3D11, (), {}, [
            "device=none featureLevel=0x0 backend=raster(software scenegraph) rhiPorted=1 composition=1 "
            "alphaBuffer=0 effects=0",
            "adapter=Simulated Display Adapter",
            "no D3D11 device at all (d3d11.dll unavailable), falling back to the software scene graph",
            "d3d11.dll=0 hardware=0 warp=0 featureLevel=0x0 hardwareError=d3d11.dll unavailable",
            "chosen=raster(software scenegraph) (no D3D11 device at all (d3d11.dll unavailable), falling back "
            "to the software scene graph)"]),
        ("hardware fails, warp at 11_0",
         {"d3d11Devices": {"hardware": {"result": E_FAIL}, "warp": {"featureLevel": 0xb000}}}, (), {}, [
            "device=warp featureLevel=0xb000 backend=rhi-software(warp) rhiPorted=1 composition=1 alphaBuffer=1 "
            "effects=1",
            "no hardware device (0x80004005), rasterising on WARP instead",
            "d3d11.dll=1 hardware=0 warp=1 featureLevel=0xb000 hardwareError=0x80004005"]),
        ("hardware at 10_1", {"d3d11Devices": {"hardware": {"featureLevel": 0xa100}}}, (), {}, [
            "device=warp featureLevel=0xb100 backend=rhi-software(warp) rhiPorted=1 composition=1 alphaBuffer=1 "
            "effects=1",
            "no hardware device (feature level 0xa100 below 11_0), rasterising on WARP instead",
            "d3d11.dll=1 hardware=0 warp=1 featureLevel=0xb100 hardwareError=feature level 0xa100 below 11_0"]),
        ("nothing comes up",
         {"d3d11Devices": {"hardware": {"result": -2005270524}, "warp": {"result": E_FAIL}}}, (), {}, [
            "device=none featureLevel=0x0 backend=raster(software scenegraph) rhiPorted=1 composition=1 "
            "alphaBuffer=0 effects=0",
            "no D3D11 device at all (DXGI_ERROR_UNSUPPORTED), falling back to the software scene graph"]),
        ("the environment asked", {}, (), {"QT_QUICK_BACKEND": "software"}, [
            "device=hardware featureLevel=0xb100 backend=default rhiPorted=1 composition=1 alphaBuffer=1 effects=1",
            "override QT_QUICK_BACKEND=software",
            "left alone, the environment already asked for a backend"]),
        ("--gfx= beats the environment", {}, ("--gfx=RASTER",), {"QT_QUICK_BACKEND": "software"}, [
            "device=hardware featureLevel=0xb100 backend=raster(software scenegraph) rhiPorted=1 composition=1 "
            "alphaBuffer=0 effects=0",
            "override --gfx=raster", "forced: software scene graph"]),
        ("--gfx=warp", {}, ("--gfx=warp",), {}, ["override --gfx=warp", "forced: RHI on WARP"]),
        ("an unknown word lets the probe decide", {}, ("--gfx=fast",), {"QSG_RHI_BACKEND": "opengl"}, [
            "device=hardware featureLevel=0xb100 backend=default rhiPorted=1 composition=1 alphaBuffer=1 effects=1",
            "a D3D11 hardware device came up, nothing to change"]),
        ("dwmapi missing", {"faults": {"dwmapi.dll": {"missing": True}}}, (), {}, [
            "device=hardware featureLevel=0xb100 backend=default rhiPorted=1 composition=0 alphaBuffer=0 effects=1",
            "a D3D11 hardware device came up, nothing to change"]),
    ]

    def test_each_machine_gets_its_path_and_reason(self):
        for name, machine, args, env, expected in self.ROWS:
            with self.subTest(name):
                lines = report(machine, args, env)
                gfx = [line for line in lines if " gfx " in line]
                for text in expected:
                    self.assertTrue(any(line.endswith(" " + text) for line in gfx), (text, gfx))
                overrides = [line for line in gfx if " override " in line]
                self.assertEqual(len(overrides), len([t for t in expected if t.startswith("override ")]), gfx)

    def test_the_screens_section_names_the_platform(self):
        lines = report(NO_D3D11)
        self.assertTrue(any(line.endswith(" ---- screens ----") for line in lines))
        self.assertTrue(any(line.endswith(" platform=offscreen") for line in lines))
        self.assertTrue(any('screen "' in line and " geom=" in line and " primary" in line for line in lines))


class FrameAndBackdropReportTest(unittest.TestCase):
    def test_the_build_decides_the_corners_and_the_machine_the_shadow(self):
        for build, shadow, corners in ((22631, True, "rounded"), (22000, True, "rounded"), (19045, False, "square")):
            with self.subTest(build=build):
                lines = report({"windowsBuild": build, "dropShadow": shadow})
                expected = "system frame on a frameless window: shadows=%d corners=%s build=%d" % (
                    shadow, corners, build)
                self.assertTrue(any(line.endswith(" " + expected) for line in lines), lines)

    def test_the_backdrop_section_shows_the_desktop_before_any_window(self):
        lines = report({"windowsBuild": 22631, "remoteSession": True, "highContrast": True,
                        "registry": {vytest.PERSONALIZE: {"EnableTransparency": 0}}})
        for text in ("---- backdrop ----",
                     "requested=solid resolved=solid radius=0 build=22631 composition=1 transparency=0 remote=1 "
                     "highContrast=1",
                     "reason: nothing was asked for"):
            self.assertTrue(any(line.endswith(" " + text) for line in lines), (text, lines))


if __name__ == "__main__":
    unittest.main()
