package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.Set;
import org.junit.jupiter.api.Test;

/** The order of an installation's steps, and what a failure undoes, over fake steps. */
class InstallationTest {
    private static final String ACCOUNT = ".\\feed";

    /** Records each step; a step named in {@link #failing} throws, one in {@link #groups} refuses. */
    private static class Steps implements SCM.InstallSteps {
        final List<String> calls = new ArrayList<>();
        final Map<String, Integer> failing = new HashMap<>();
        boolean heldBefore;
        boolean installed;

        private void call(String step) throws ServiceException {
            calls.add(step);
            Integer code = failing.get(step);
            if (code != null) {
                throw new ServiceException(step + " refused", code);
            }
        }

        @Override
        public void requireLauncher() throws ServiceException {
            call("launcher");
        }

        @Override
        public void requireUserAccount(String account) throws ServiceException {
            call("user " + account);
            if (account.equals("Everyone")) {
                throw new IllegalArgumentException("The account Everyone is a well-known group");
            }
        }

        @Override
        public void create(ServiceDescriptor service) throws ServiceException {
            call("create");
            installed = true;
        }

        @Override
        public boolean grantLogonRight(String account) throws ServiceException {
            call("grant " + account);
            return !heldBefore;
        }

        @Override
        public void applySettings(ServiceDescriptor service) throws ServiceException {
            call("apply");
        }

        @Override
        public void disable(String name) throws ServiceException {
            call("disable");
        }

        @Override
        public boolean installed(String name) {
            return installed;
        }

        @Override
        public void remove(String name) throws ServiceException {
            call("remove");
            installed = false;
        }

        @Override
        public void revokeLogonRight(String account) throws ServiceException {
            call("revoke " + account);
        }

        @Override
        public Optional<KeptSettings> keptSettings(String name) throws ServiceException {
            call("read settings");
            return Optional.of(KeptSettings.of(Map.of("ClassPath", RegistryValue.ofString("C:\\kept.jar"))));
        }

        @Override
        public void restoreSettings(String name, Optional<KeptSettings> kept) throws ServiceException {
            call("restore settings " + kept.get().values().keySet());
        }
    }

    private static ServiceDescriptor userService(String account) {
        return Descriptors.complete().account(ServiceAccount.user(account)).password("pw".toCharArray())
                .preshutdownTimeout(Duration.ofSeconds(30)).build();
    }

    @Test
    void userAccountGetsTheRightOnlyOnceTheServiceExists() throws ServiceException {
        Steps steps = new Steps();
        SCM.install(userService(ACCOUNT), steps);
        assertEquals(List.of("launcher", "user " + ACCOUNT, "read settings", "create", "grant " + ACCOUNT, "apply"),
                steps.calls);
    }

    @Test
    void disabledServiceIsCreatedOnDemandThenDisabledAndRemovedWhenThatFails() throws ServiceException {
        Steps steps = new Steps();
        ServiceDescriptor disabled = Descriptors.complete().startType(ServiceConfiguration.StartType.DISABLED).build();
        assertEquals(false, disabled.getAutoStart(), "created on demand, so nothing starts it meanwhile");
        SCM.install(disabled, steps);
        assertEquals(List.of("launcher", "read settings", "create", "disable"), steps.calls);
        Steps failing = new Steps();
        failing.failing.put("disable", 5);
        assertThrows(ServiceException.class, () -> SCM.install(disabled, failing));
        assertEquals(List.of("launcher", "read settings", "create", "disable", "remove",
                "restore settings [ClassPath]"), failing.calls);
    }

    @Test
    void failedCreationGrantsNothing() {
        Steps steps = new Steps();
        steps.failing.put("create", 1057);
        assertThrows(ServiceException.class, () -> SCM.install(userService(ACCOUNT), steps));
        assertEquals(List.of("launcher", "user " + ACCOUNT, "read settings", "create"), steps.calls,
                "the right must not be given before the service exists");
    }

    @Test
    void failureAfterTheGrantRemovesTheServiceAndTakesBackTheRightItGave() {
        for (boolean heldBefore : new boolean[] {false, true}) {
            Steps steps = new Steps();
            steps.heldBefore = heldBefore;
            steps.failing.put("apply", 1072);
            ServiceException e = assertThrows(ServiceException.class, () -> SCM.install(userService(ACCOUNT), steps));
            assertEquals(1072, e.getErrorCode());
            assertTrue(e.getMessage().contains("it was removed"), e.getMessage());
            List<String> expected = new ArrayList<>(List.of("launcher", "user " + ACCOUNT, "read settings",
                    "create", "grant " + ACCOUNT, "apply", "remove", "restore settings [ClassPath]"));
            if (!heldBefore) {
                expected.add("revoke " + ACCOUNT);
            }
            assertEquals(expected, steps.calls, "held before: " + heldBefore
                    + "; a right the account held before must stay");
        }
    }

    @Test
    void aCreationThatDidNotEndInTimeIsLookedForAgainAndRemovedWhenItLanded() {
        for (boolean landed : new boolean[] {true, false}) {
            Steps steps = new Steps() {
                @Override
                public void create(ServiceDescriptor service) throws ServiceException {
                    calls.add("create");
                    installed = landed;
                    throw new ServiceException("Host srv1 did not answer within PT30S", Host.RPC_S_SERVER_UNAVAILABLE);
                }
            };
            ServiceException e = assertThrows(ServiceException.class,
                    () -> SCM.install(Descriptors.complete().build(), steps));
            assertEquals(Host.RPC_S_SERVER_UNAVAILABLE, e.getErrorCode());
            assertTrue(e.getMessage().contains(landed ? "looked for again and found: it was removed"
                    : "looked for again and not found"), e.getMessage());
            assertEquals(landed ? List.of("launcher", "read settings", "create", "remove",
                    "restore settings [ClassPath]") : List.of("launcher", "read settings", "create"), steps.calls);
        }
    }

    @Test
    void failedGrantRemovesTheService() {
        Steps steps = new Steps();
        steps.failing.put("grant " + ACCOUNT, 5);
        assertThrows(ServiceException.class, () -> SCM.install(userService(ACCOUNT), steps));
        assertEquals(List.of("launcher", "user " + ACCOUNT, "read settings", "create", "grant " + ACCOUNT, "remove",
                "restore settings [ClassPath]"), steps.calls);
    }

    @Test
    void groupIsRefusedBeforeAnythingIsWritten() {
        Steps steps = new Steps();
        assertThrows(IllegalArgumentException.class, () -> SCM.install(userService("Everyone"), steps));
        assertEquals(List.of("launcher", "user Everyone"), steps.calls);
    }

    @Test
    void otherAccountsAreNeitherCheckedNorGranted() throws ServiceException {
        for (ServiceAccount account : List.of(ServiceAccount.localSystem(), ServiceAccount.localService(),
                ServiceAccount.virtualAccount())) {
            Steps steps = new Steps();
            SCM.install(Descriptors.complete().account(account).build(), steps);
            assertEquals(List.of("launcher", "read settings", "create"), steps.calls, account.toString());
        }
        Steps refused = new Steps();
        refused.failing.put("launcher", 0);
        assertThrows(ServiceException.class, () -> SCM.install(userService(ACCOUNT), refused));
        assertEquals(Set.of("launcher"), Set.copyOf(refused.calls), "a refused launcher ends the installation");
    }
}
