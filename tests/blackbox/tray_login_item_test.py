"""The login item: --login-item=CMD against a simulated registry (registered, approved or not,
writes refused), the values and settings it leaves, and what a start and --reset do to the item. The
starts run beside a fake server; the tray's default arguments would ask a real one for the beacon, so
the file runs in a private network namespace."""
import os
import unittest

import vytest

vytest.enter_private_network()

RUN, APPROVAL, ITEM = vytest.RUN_KEY, vytest.APPROVAL_KEY, vytest.LOGIN_ITEM
SERVE = [{"connect": True}, {"send": "STARTED\t127.0.0.1\t5901\thost\t0\tdesktop"}, {"wait_stop": True}]
COULD_NOT = "[login] could not write the Run key"
REFUSED = "[tray] the system refused to change the login item"
# What a first start stores when the system refuses its automatic switch-on of launch at login.
FIRST_START = {"setup/complete": "true", "launch/atLoginChosen": "true", "launch/atLogin": "true"}


def login_lines(stderr):
    return [l for l in stderr.splitlines() if l.startswith("[login]")]


class CommandTest(unittest.TestCase):
    def test_commands_against_the_registry(self):
        exe = os.path.realpath(vytest.tray_path())
        command = '"%s" --login' % exe
        status = "LOGIN_ITEM status=%s intent=%s path=" + exe
        launch = {"launch/atLogin": "true", "launch/atLoginChosen": "true", "launch/registeredPath": exe}
        # (registry, faults, arguments) -> (standard output, "[login]" lines, exit code, Run value, settings)
        cases = [
            ({}, {}, ["--login-item=status"], [status % ("not-registered", "off")], [], 0, None, {}),
            ({}, {}, ["--login-item", "status"], [status % ("not-registered", "off")], [], 0, None, {}),
            ({}, {}, ["--login-item=on"], [status % ("enabled", "on")], [], 0, command, launch),
            ({}, {}, ["--login-item=ON"], [], ["[login] unknown --login-item command: ON"], 2, None, {}),
            ({}, {"RegSetValueExW": {"result": 5}}, ["--login-item=on"], [],
             [COULD_NOT, "[login] the system refused to turn the login item on"], 1, None,
             {"launch/atLogin": "true", "launch/atLoginChosen": "true"}),
            ({}, {}, ["--login-item=off"], [status % ("not-registered", "off")], [], 0, None,
             {"launch/atLoginChosen": "true"}),
            ({RUN: {ITEM: command}}, {}, ["--login-item=off"], [status % ("not-registered", "off")], [], 0, None,
             {"launch/atLoginChosen": "true"}),
            ({RUN: {ITEM: command}}, {"RegDeleteValueW": {"result": 5}}, ["--login-item=off"], [],
             [COULD_NOT, "[login] the system refused to turn the login item off"], 1, command,
             {"launch/atLoginChosen": "true"}),
            ({RUN: {ITEM: command}, APPROVAL: {ITEM: [3, 0, 0, 0]}}, {}, ["--login-item=status"],
             [status % ("requires-approval", "off")], [], 0, command, {}),
            ({RUN: {ITEM: command}, APPROVAL: {ITEM: [2, 0, 0, 0]}}, {}, ["--login-item=status"],
             [status % ("enabled", "off")], [], 0, command, {}),
            ({RUN: {ITEM: ""}, APPROVAL: {ITEM: [3]}}, {}, ["--login-item=status"],
             [status % ("not-registered", "off")], [], 0, "", {}),
        ]
        for registry, faults, args, out, login, code, value, settings in cases:
            with vytest.TrayHome() as home:
                home.edit_machine(lambda m: m.update({"registry": registry, "faults": faults}))
                got_code, got_out, err = home.run(*args)
                what = (registry, faults, args)
                self.assertEqual(got_out.decode().splitlines(), out, what)
                self.assertEqual(login_lines(err), login, what)
                self.assertEqual(got_code, code, what)
                self.assertEqual(home.registry_value(RUN, ITEM), value, what)
                self.assertEqual(home.settings(), settings, what)


def run_until_started(home, *args):
    """A normal start beside the fake server, ended with --quit once its server runs."""
    tray = home.start(*args)
    started = tray.wait_stdout(lambda l: l == "[tray] started server", timeout=60)
    code, out, _ = home.run("--quit")
    tray.drain(30)
    if started is None or tray.proc.returncode != 0:
        raise AssertionError("the tray did not run: %s %s" % (tray.out_lines, tray.err_lines))
    return tray


class StartTest(unittest.TestCase):
    def test_a_withdrawn_approval_is_left_alone(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            home.store({"launch/atLogin": "true", "launch/atLoginChosen": "true"})
            home.set_registry_value(RUN, ITEM, '"C:\\elsewhere\\Vymora.exe" --login')
            home.set_registry_value(APPROVAL, ITEM, [3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])
            tray = run_until_started(home)
            self.assertFalse(any(l.startswith("[login]") for l in tray.out_lines), tray.out_lines)
            self.assertEqual(home.registry_value(RUN, ITEM), '"C:\\elsewhere\\Vymora.exe" --login')

    def test_a_moved_copy_registers_its_new_path(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            exe = os.path.realpath(home.tray)
            home.store({"launch/atLogin": "true", "launch/atLoginChosen": "true",
                        "launch/registeredPath": "/old/folder/Vymora"})
            home.set_registry_value(RUN, ITEM, '"/old/folder/Vymora" --login')
            tray = run_until_started(home)
            self.assertIn("[login] re-registering login item for " + exe, tray.out_lines)
            self.assertEqual(home.registry_value(RUN, ITEM), '"%s" --login' % exe)
            self.assertEqual(home.settings()["launch/registeredPath"], exe)

    def test_an_item_that_is_up_to_date_is_not_written_again(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            exe = os.path.realpath(home.tray)
            home.store({"launch/atLogin": "true", "launch/atLoginChosen": "true", "launch/registeredPath": exe,
                        "setup/complete": "true"})
            home.set_registry_value(RUN, ITEM, '"%s" --login' % exe)
            home.set_fault("RegSetValueExW", result=5)
            tray = run_until_started(home)
            self.assertFalse(any(l.startswith("[login]") for l in tray.out_lines + tray.err_lines))

    def test_reset_removes_the_item_and_empties_the_settings(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            exe = os.path.realpath(home.tray)
            home.store({"launch/atLogin": "true", "launch/atLoginChosen": "true", "launch/registeredPath": exe,
                        "server/port": "6000"})
            home.set_registry_value(RUN, ITEM, '"%s" --login' % exe)
            # The reset is a first start again, which switches launch at login on: refused here, so
            # what is left shows the reset's removal.
            home.set_fault("RegSetValueExW", result=5)
            tray = run_until_started(home, "--reset")
            self.assertIn("[tray] reset all settings to defaults", tray.out_lines)
            self.assertIn(REFUSED, tray.err_lines)
            self.assertIsNone(home.registry_value(RUN, ITEM))
            self.assertEqual(home.settings(), FIRST_START)

    def test_a_refused_removal_does_not_stop_the_reset(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            home.store({"server/port": "6000"})
            home.set_registry_value(RUN, ITEM, '"/x/Vymora" --login')
            home.set_fault("RegDeleteValueW", result=5)
            home.set_fault("RegSetValueExW", result=5)
            tray = run_until_started(home, "--reset")
            self.assertIn(COULD_NOT, tray.err_lines)
            self.assertIn("[tray] reset all settings to defaults", tray.out_lines)
            self.assertEqual(home.registry_value(RUN, ITEM), '"/x/Vymora" --login')
            self.assertEqual(home.settings(), FIRST_START)

    def test_reset_with_a_status_command_prints_the_status_and_resets_nothing(self):
        with vytest.TrayHome() as home:
            exe = os.path.realpath(vytest.tray_path())
            stored = {"launch/atLogin": "true", "server/port": "6000"}
            home.store(stored)
            home.set_registry_value(RUN, ITEM, '"%s" --login' % exe)
            code, out, _ = home.run("--reset", "--login-item=status")
            self.assertEqual(code, 0)
            self.assertEqual(out.decode().splitlines(), ["LOGIN_ITEM status=enabled intent=on path=" + exe])
            self.assertEqual(home.settings(), stored)
            self.assertEqual(home.registry_value(RUN, ITEM), '"%s" --login' % exe)


if __name__ == "__main__":
    unittest.main()
