package com.tobrinel.zav.win32;

import java.util.Collections;
import java.util.List;

/**
 * What making the machine match a {@link ServiceDefinition} does to one service: install it,
 * update the settings that differ, or leave it as it is.
 */
public final class ServicePlan {
    /** What is done to the service. */
    public enum Action {
        /** The service is missing and is installed. */
        INSTALL("installed"),
        /** Settings differ and are changed. */
        UPDATE("updated"),
        /** The service matches the definition: nothing is written. */
        NONE("unchanged");

        private final String done;

        Action(String done) {
            this.done = done;
        }

        /**
         * Returns the word that tells what was done.
         *
         * @return {@code installed}, {@code updated} or {@code unchanged}
         */
        public String done() {
            return done;
        }
    }

    private final String name;
    private final Action action;
    private final List<SettingChange> changes;
    final ServiceDefinition target;

    ServicePlan(String name, Action action, List<SettingChange> changes, ServiceDefinition target) {
        this.name = name;
        this.action = action;
        this.changes = Collections.unmodifiableList(changes);
        this.target = target;
    }

    /**
     * Returns the service name.
     *
     * @return the name
     */
    public String getName() {
        return name;
    }

    /**
     * Returns what is done to the service.
     *
     * @return the action
     */
    public Action getAction() {
        return action;
    }

    /**
     * Returns the settings that change (for an installation, those that differ from a service
     * installed with defaults).
     *
     * @return the changes, empty when nothing changes
     */
    public List<SettingChange> getChanges() {
        return changes;
    }

    /**
     * Returns what the caller should know about the settings this plan writes although they are
     * taken, as {@link ServiceDescriptor#getWarnings()} does: JVM options installed or changed
     * that make Java read more options from a file.
     *
     * @return the warnings, each a sentence; empty when there are none
     */
    public List<String> getWarnings() {
        boolean written = action == Action.INSTALL || changes.stream().anyMatch(c ->
                c.getSetting().equals(ServiceSetting.JVM_OPTIONS) || c.getSetting().equals(ServiceSetting.ENVIRONMENT));
        if (!written || target == null) {
            return Collections.emptyList();
        }
        return ServiceDescriptor.optionFilesWarning(
                target.get(ServiceSetting.JVM_OPTIONS).map(ServiceSetting::asList).orElse(Collections.<String>emptyList()),
                target.get(ServiceSetting.ENVIRONMENT).map(ServiceSetting::asMap)
                        .orElse(Collections.<String, String>emptyMap()))
                .map(Collections::singletonList).orElse(Collections.<String>emptyList());
    }

    /**
     * Describes the plan: the service, the action and each change.
     *
     * @return the plan in words
     */
    @Override
    public String toString() {
        return "Service " + name + ": " + action.done() + " " + changes;
    }
}
